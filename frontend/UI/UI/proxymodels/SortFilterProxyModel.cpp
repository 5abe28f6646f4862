/*
 * Lets QML sort and filter a list model by role names, which it turns into the integer role keys
 * that QSortFilterProxyModel works with. The names are looked up in the source model's roleNames,
 * so they are only stored until componentComplete and handed to the base class from then on. A row
 * is shown when checkKeyFilter accepts it and dataFilterAccepts then finds the filter pattern in
 * its data. Changes of the row set are passed on as countChanged.
 */
#include "SortFilterProxyModel.h"

#include <QQmlEngine>

namespace Vt {
namespace Korvex {
namespace UI {

SortFilterProxyModel::SortFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // A filter change that hides or shows rows also arrives as removed or inserted rows, so count
    // follows the filter as well as the source.
    connect(this, &QAbstractItemModel::rowsInserted, this, &SortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &SortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &SortFilterProxyModel::countChanged);
}

int SortFilterProxyModel::count() const
{
    return rowCount(QModelIndex());
}

QObject* SortFilterProxyModel::source() const
{
    return sourceModel();
}

void SortFilterProxyModel::setSource(QObject* source)
{
    // An object that is no item model casts to null, which leaves the proxy without a source:
    // count is 0 and roleNames is empty.
    setSourceModel(qobject_cast<QAbstractItemModel*>(source));
}

QByteArray SortFilterProxyModel::sortRole() const
{
    return m_sortRole;
}

void SortFilterProxyModel::setSortRole(const QByteArray& role)
{
    if (m_sortRole == role)
        return;
    m_sortRole = role;
    // Before completion the source's role names may not be known yet.
    if (m_complete)
        QSortFilterProxyModel::setSortRole(roleKey(role));
}

Qt::SortOrder SortFilterProxyModel::sortOrder() const
{
    return QSortFilterProxyModel::sortOrder();
}

void SortFilterProxyModel::setSortOrder(Qt::SortOrder order)
{
    // The base class keeps the source's row order until sort is called with a column; naming
    // column 0 here is what switches sorting on.
    sort(0, order);
}

QByteArray SortFilterProxyModel::filterRole() const
{
    return m_filterRole;
}

void SortFilterProxyModel::setFilterRole(const QByteArray& role)
{
    if (m_filterRole == role)
        return;
    m_filterRole = role;
    if (m_complete)
        QSortFilterProxyModel::setFilterRole(roleKey(role));
}

QString SortFilterProxyModel::filterString() const
{
    return filterRegExp().pattern();
}

void SortFilterProxyModel::setFilterString(const QString& filter)
{
    // The pattern is rebuilt with the case sensitivity and syntax in force, so filterString and
    // filterSyntax can be set in either order.
    setFilterRegExp(QRegExp(filter, filterCaseSensitivity(), filterRegExp().patternSyntax()));
}

SortFilterProxyModel::FilterSyntax SortFilterProxyModel::filterSyntax() const
{
    return static_cast<FilterSyntax>(filterRegExp().patternSyntax());
}

void SortFilterProxyModel::setFilterSyntax(FilterSyntax syntax)
{
    setFilterRegExp(QRegExp(filterString(), filterCaseSensitivity(), static_cast<QRegExp::PatternSyntax>(syntax)));
}

QJSValue SortFilterProxyModel::get(int index) const
{
    // An object that was not created by a QML engine has none here, and the caller gets an
    // undefined value.
    QJSEngine* engine = qmlEngine(this);
    if (!engine)
        return QJSValue();
    QJSValue object = engine->newObject();
    // A row out of range gives an object without properties, not undefined. Values are handed over
    // as text: a number 5 arrives as "5".
    if (index >= 0 && index < count()) {
        const QHash<int, QByteArray> roles = roleNames();
        for (auto it = roles.cbegin(); it != roles.cend(); ++it)
            object.setProperty(QString::fromUtf8(it.value()),
                               data(this->index(index, 0), it.key()).toString());
    }
    return object;
}

int SortFilterProxyModel::roleKey(const QByteArray& role) const
{
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        if (it.value() == role)
            return it.key();
    // No role has this name, or there is no source yet.
    return -1;
}

QHash<int, QByteArray> SortFilterProxyModel::roleNames() const
{
    // Role names are the source's own, so delegates written for the source work on the proxy too.
    if (QAbstractItemModel* model = sourceModel())
        return model->roleNames();
    return {};
}

void SortFilterProxyModel::classBegin()
{
}

void SortFilterProxyModel::componentComplete()
{
    m_complete = true;
    if (!m_sortRole.isEmpty())
        QSortFilterProxyModel::setSortRole(roleKey(m_sortRole));
    if (!m_filterRole.isEmpty())
        QSortFilterProxyModel::setFilterRole(roleKey(m_filterRole));
}

bool SortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // The text filter runs only on rows the key filter lets through.
    return checkKeyFilter(sourceRow, sourceParent) && dataFilterAccepts(sourceRow, sourceParent);
}

bool SortFilterProxyModel::checkKeyFilter(int, const QModelIndex&) const
{
    return true;
}

bool SortFilterProxyModel::dataFilterAccepts(int sourceRow, const QModelIndex& sourceParent) const
{
    const QRegExp rx = filterRegExp();
    if (rx.isEmpty())
        return true;
    QAbstractItemModel* model = sourceModel();
    if (!model)
        return true;
    const QModelIndex index = model->index(sourceRow, 0, sourceParent);
    if (!m_filterRole.isEmpty()) {
        if (!index.isValid())
            return true;
        // A match anywhere in the text is enough: the fixed string "12" is found in "A123" at
        // position 1, so that row stays. Wildcard patterns are not tied to the whole text either.
        return rx.indexIn(model->data(index, QSortFilterProxyModel::filterRole()).toString()) != -1;
    }
    // Without a filter role, one matching role is enough to keep the row.
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        if (rx.indexIn(model->data(index, it.key()).toString()) != -1)
            return true;
    return false;
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
