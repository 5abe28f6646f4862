/*
 * Declares a proxy that QML configures through properties and reads through count and get.
 * QQmlParserStatus is what makes the QML engine call componentComplete once the initial properties
 * are assigned, and role names take effect from that call on. C++ code that creates the proxy
 * itself must call componentComplete before the role names do anything.
 */
#pragma once

#include <QByteArray>
#include <QJSValue>
#include <QQmlParserStatus>
#include <QRegExp>
#include <QSortFilterProxyModel>

namespace Vt {
namespace Korvex {
namespace UI {

// Sorts and filters any list model by role names given as text; the QML
// type "SortFilterProxyModel".
class SortFilterProxyModel : public QSortFilterProxyModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QObject* source READ source WRITE setSource)
    Q_PROPERTY(QByteArray sortRole READ sortRole WRITE setSortRole)
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder WRITE setSortOrder)
    Q_PROPERTY(QByteArray filterRole READ filterRole WRITE setFilterRole)
    Q_PROPERTY(QString filterString READ filterString WRITE setFilterString)
    Q_PROPERTY(FilterSyntax filterSyntax READ filterSyntax WRITE setFilterSyntax)

public:
    // The values are QRegExp's own, which is what allows the plain casts in filterSyntax and
    // setFilterSyntax.
    enum FilterSyntax { RegExp = QRegExp::RegExp, Wildcard = QRegExp::Wildcard, FixedString = QRegExp::FixedString };
    Q_ENUM(FilterSyntax)

    explicit SortFilterProxyModel(QObject* parent = nullptr);

    // Top-level rows left after filtering, not those of the source.
    int count() const;
    QObject* source() const;
    void setSource(QObject* source);
    QByteArray sortRole() const;
    void setSortRole(const QByteArray& role);
    Qt::SortOrder sortOrder() const;
    void setSortOrder(Qt::SortOrder order);
    QByteArray filterRole() const;
    void setFilterRole(const QByteArray& role);
    QString filterString() const;
    void setFilterString(const QString& filter);
    FilterSyntax filterSyntax() const;
    void setFilterSyntax(FilterSyntax syntax);

    Q_INVOKABLE QJSValue get(int index) const;
    Q_INVOKABLE int roleKey(const QByteArray& role) const;

    QHash<int, QByteArray> roleNames() const override;
    void classBegin() override;
    void componentComplete() override;

signals:
    void countChanged();

protected:
    // Derived models should override checkKeyFilter rather than this, or the text filter is lost.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    // Derived models add a filter of their own here.
    virtual bool checkKeyFilter(int sourceRow, const QModelIndex& sourceParent) const;

private:
    bool dataFilterAccepts(int sourceRow, const QModelIndex& sourceParent) const;

    // Names as given; the base class holds the matching integer keys.
    QByteArray m_sortRole;
    QByteArray m_filterRole;
    // Until this is true, the two role setters only store the name.
    bool m_complete = false;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
