/*
 * Checks the filtering and sorting proxy both as the QML engine creates it and through its C++
 * setters. A test gets its own engine and a source model of five rows, which QML sees as "files".
 * create() turns a snippet of property assignments into a proxy, and names() reads back the rows
 * that came through, in the proxy's order. Most tests compare that list or the count, then change
 * a property or the source and compare again.
 */
#include "SortFilterProxyModel.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <memory>

using Vt::Korvex::UI::SortFilterProxyModel;

namespace {

// Custom roles start above Qt::UserRole to keep clear of Qt's own; QML knows them by the names
// given in SetUp.
const int NAME = Qt::UserRole + 1;
const int SIZE = Qt::UserRole + 2;

// File names; the display role holds them in the opposite order, so a sort
// by the wrong role shows.
class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SetUp runs before every test, but a static local is initialised once per process, so the
        // type is registered a single time.
        static bool registered = [] {
            qmlRegisterType<SortFilterProxyModel>("veltrona.Lumora", 1, 0, "SortFilterProxyModel");
            return true;
        }();
        Q_UNUSED(registered);
        // This replaces the whole table of role names, so "display" has to be listed again to stay
        // reachable by name.
        source.setItemRoleNames({{Qt::DisplayRole, "display"}, {NAME, "fileName"}, {SIZE, "size"}});
        const char* names[] = {"list.json", "b.xls", "LIST.JSON.bak", "notes.txt", "a.json"};
        const char* display[] = {"5", "4", "3", "2", "1"};
        // Row i has the size 100 + i: notes.txt, row 3, is the one that holds 103.
        for (int i = 0; i < 5; ++i)
            add(names[i], display[i], 100 + i);
        engine.rootContext()->setContextProperty(QStringLiteral("files"), &source);
    }

    void add(const char* name, const char* display, int size)
    {
        auto* item = new QStandardItem;
        item->setData(QString::fromLatin1(name), NAME);
        item->setData(QString::fromLatin1(display), Qt::DisplayRole);
        item->setData(size, SIZE);
        // The model takes ownership of the item.
        source.appendRow(item);
    }

    // Null when no proxy came out of the QML, so callers assert the pointer before using it.
    std::unique_ptr<SortFilterProxyModel> create(const QByteArray& body)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick 2.15\nimport veltrona.Lumora 1.0\nSortFilterProxyModel {" + body + "}",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        auto* model = qobject_cast<SortFilterProxyModel*>(object.get());
        // Ownership passes to the returned pointer only after a successful cast; without the
        // release both pointers would delete the model.
        if (model)
            object.release();
        return std::unique_ptr<SortFilterProxyModel>(model);
    }

    static QStringList names(const SortFilterProxyModel& model)
    {
        QStringList out;
        for (int i = 0; i < model.rowCount(); ++i)
            out << model.data(model.index(i, 0), NAME).toString();
        return out;
    }

    QQmlEngine engine;
    QStandardItemModel source;
};

TEST_F(Fixture, WildcardSearchesWithinTheTextIgnoringCase)
{
    auto model = create("source: files; filterRole: \"fileName\"; filterString: \"*.json\"; "
                        "filterSyntax: SortFilterProxyModel.Wildcard; filterCaseSensitivity: Qt.CaseInsensitive");
    ASSERT_TRUE(model);
    // LIST.JSON.bak passes although it goes on after ".JSON": the pattern may match inside the
    // text.
    EXPECT_EQ(names(*model), (QStringList{"list.json", "LIST.JSON.bak", "a.json"}));
    EXPECT_EQ(model->count(), 3);
    EXPECT_EQ(model->filterString(), QStringLiteral("*.json"));
    EXPECT_EQ(model->filterSyntax(), SortFilterProxyModel::Wildcard);
}

TEST_F(Fixture, SyntaxAndPatternInEitherOrder)
{
    // In the second pass "*.xls" is set while another syntax is in force, so changing the syntax
    // must read the pattern anew.
    for (bool syntaxFirst : {true, false}) {
        SortFilterProxyModel model;
        model.setSource(&source);
        model.setFilterCaseSensitivity(Qt::CaseInsensitive);
        model.setFilterRole("fileName");
        // No QML engine completes an object built in C++, so the test does it.
        model.componentComplete();
        if (syntaxFirst)
            model.setFilterSyntax(SortFilterProxyModel::Wildcard);
        model.setFilterString(QStringLiteral("*.xls"));
        if (!syntaxFirst)
            model.setFilterSyntax(SortFilterProxyModel::Wildcard);
        EXPECT_EQ(names(model), QStringList{"b.xls"}) << syntaxFirst;
    }
}

TEST_F(Fixture, SortRoleSetBeforeSourceAppliesOnCompletion)
{
    // The role name is given before the source that defines it, so it can be resolved only later.
    auto model = create("sortRole: \"fileName\"; sortOrder: Qt.AscendingOrder; source: files");
    ASSERT_TRUE(model);
    // The order goes by character code: capital L comes before small a.
    EXPECT_EQ(names(*model), (QStringList{"LIST.JSON.bak", "a.json", "b.xls", "list.json", "notes.txt"}));
    model->setSortOrder(Qt::DescendingOrder);
    EXPECT_EQ(model->sortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(names(*model).first(), QStringLiteral("notes.txt"));
    EXPECT_EQ(model->sortRole(), QByteArray("fileName"));
}

TEST_F(Fixture, WithoutFilterRoleAnyRoleMatches)
{
    // 103 occurs only as the size of row 3, not in a name or display text.
    auto model = create("source: files; filterString: \"103\"");
    ASSERT_TRUE(model);
    EXPECT_EQ(names(*model), QStringList{"notes.txt"});
    model->setFilterString(QString());
    EXPECT_EQ(model->count(), 5);
}

TEST_F(Fixture, GetGivesRolesAsTextAndEmptyOutOfRange)
{
    auto model = create("source: files");
    ASSERT_TRUE(model);
    const QJSValue row = model->get(0);
    EXPECT_EQ(row.property(QStringLiteral("fileName")).toString(), QStringLiteral("list.json"));
    // The source holds size as an int; get() hands it over as text.
    EXPECT_TRUE(row.property(QStringLiteral("size")).isString());
    EXPECT_EQ(row.property(QStringLiteral("size")).toString(), QStringLiteral("100"));
    // Both indexes lie just outside the rows 0 to 4.
    for (int index : {-1, model->count()}) {
        const QJSValue empty = model->get(index);
        EXPECT_TRUE(empty.isObject()) << index;
        EXPECT_FALSE(empty.hasOwnProperty(QStringLiteral("fileName"))) << index;
    }
}

TEST_F(Fixture, UnknownRoleNameIsRoleMinusOne)
{
    auto model = create("source: files; filterRole: \"nope\"; filterString: \"json\"");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->roleKey("nope"), -1);
    EXPECT_EQ(model->roleKey("size"), SIZE);
    // An unresolved role is not treated as no role: names containing "json" exist, yet no row
    // passes.
    EXPECT_EQ(model->count(), 0);
}

TEST_F(Fixture, CountFollowsRowsAndSourceMustBeAModel)
{
    auto model = create("source: files");
    ASSERT_TRUE(model);
    QSignalSpy spy(model.get(), &SortFilterProxyModel::countChanged);
    add("c.json", "0", 1);
    EXPECT_EQ(model->count(), 6);
    source.removeRow(0);
    EXPECT_EQ(model->count(), 5);
    // One signal for the row added, one for the row removed.
    EXPECT_EQ(spy.size(), 2);

    // A QObject that is no item model counts as no source, so the rows and role names of the
    // former model must go.
    QObject notAModel;
    model->setSource(&notAModel);
    EXPECT_EQ(model->source(), nullptr);
    EXPECT_EQ(model->count(), 0);
    EXPECT_TRUE(model->roleNames().isEmpty());
}

}  // namespace
