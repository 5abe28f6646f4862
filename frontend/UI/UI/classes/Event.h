#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QUuid>

#include <boost/optional.hpp>

namespace Vt {
namespace Korvex {
namespace Common {

// 36 lower-case hex digits and hyphens, no braces.
QString toGuid(const QUuid& uuid);

// One timing event, shared (never copied) between the intake, the start
// light, the links and the event log.
class Event
{
public:
    Event();

    const QString& Id() const { return id; }
    const boost::optional<qint32>& BibNumber() const { return m_BibNumber; }
    qint64 Ticks() const { return m_Ticks; }
    qint64 PhysicalChannel() const { return m_PhysicalChannel; }
    bool IsSkipped() const { return m_IsSkipped; }
    bool IsAuto() const { return m_IsAuto; }
    bool IsScartIn() const { return m_IsScartIn; }

    void setBibNumber(const boost::optional<qint32>& v) { if (m_BibNumber != v) m_BibNumber = v; }
    void setTicks(const qint64& v) { if (m_Ticks != v) m_Ticks = v; }
    void setPhysicalChannel(const qint64& v) { if (m_PhysicalChannel != v) m_PhysicalChannel = v; }
    void setIsSkipped(const bool& v) { if (m_IsSkipped != v) m_IsSkipped = v; }
    void setIsAuto(const bool& v) { if (m_IsAuto != v) m_IsAuto = v; }
    void setIsScartIn(const bool& v) { if (m_IsScartIn != v) m_IsScartIn = v; }

private:
    QString id;
    boost::optional<qint32> m_BibNumber;
    qint64 m_Ticks = 0;
    qint64 m_PhysicalChannel = 0;
    bool m_IsSkipped = false;
    bool m_IsAuto = false;
    bool m_IsScartIn = false;
};

template <typename T>
using EntityPtr = QSharedPointer<T>;

// Registers "EntityPtr<Event>" so that queued signals can carry it in a
// QVariant. Safe to call more than once.
void registerEventMetaType();

}  // namespace Common
}  // namespace Korvex
}  // namespace Vt

Q_DECLARE_METATYPE(Vt::Korvex::Common::EntityPtr<Vt::Korvex::Common::Event>)
