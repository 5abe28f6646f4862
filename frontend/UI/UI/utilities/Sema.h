// The start light: sequences of intervals run around a zero with colours,
// countdown and tones on the LED panel, in manual, auto or auto-start mode;
// line events judged for false starts; the automatic start event; the start
// output armed for the zero; remote start and the status message.
//
// One file per concern: SemaSequences.cpp (vocabulary and built-in
// sequences), SemaEngine.cpp (state, display, the periodic step),
// SemaEvents.cpp (start key, line events), SemaRemote.cpp (remote start,
// direct control, status), SemaRunControl.cpp (activation, modes, pause),
// SemaSavedState.cpp (starting-list runs, saved mode and presets).
#pragma once

#include "DocumentParsers.h"
#include "Event.h"
#include "FacadeWorker.h"
#include "SemaConstants.h"
#include "SemaHooks.h"
#include "SemaStart.h"
#include "StartingList.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <boost/optional.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace Vt {
namespace Korvex {
namespace UI {

class LedTest;

// Key of the interval table: index first, then sequence type.
struct SemaIntervalKey {
    int index = 0;
    SemaEnum::SemaSequenceType type = SemaEnum::NO_SEMA_SEQUENCE;
    bool operator<(const SemaIntervalKey& o) const { return index != o.index ? index < o.index : type < o.type; }
};

class Sema : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOff READ getIsOff WRITE setIsOff NOTIFY isOffChanged)
    Q_PROPERTY(bool sequenceStatus READ getSequenceStatus WRITE setSequenceStatus NOTIFY sequenceStatusChanged)
    Q_PROPERTY(Vt::Korvex::UI::SemaEnum::SemaSequenceMode sequenceMode READ getSequenceMode WRITE setSequenceMode
                   NOTIFY sequenceModeChanged)
    Q_PROPERTY(bool isShowTimeOfDay MEMBER isShowTimeOfDay WRITE setIsShowTimeOfDay NOTIFY isShowTimeOfDayChanged)
    Q_PROPERTY(bool isCheckFalseStart MEMBER isCheckFalseStart WRITE setIsCheckFalseStart
                   NOTIFY isCheckFalseStartChanged)
    Q_PROPERTY(bool isGenerateStart MEMBER isGenerateStart WRITE setIsGenerateStart NOTIFY isGenerateStartChanged)
    Q_PROPERTY(bool isSkipOutOfWindow MEMBER isSkipOutOfWindow WRITE setIsSkipOutOfWindow
                   NOTIFY isSkipOutOfWindowChanged)
    Q_PROPERTY(bool isRestartWithNextMinute MEMBER isRestartWithNextMinute WRITE setIsRestartWithNextMinute
                   NOTIFY isRestartWithNextMinuteChanged)
    Q_PROPERTY(int delayFalseStart MEMBER delayFalseStart WRITE setDelayFalseStart NOTIFY delayFalseStartChanged)
    Q_PROPERTY(Vt::Korvex::UI::SemaEnum::SemaOffMode offMode MEMBER offMode WRITE setOffMode NOTIFY offModeChanged)
    Q_PROPERTY(QVariant startTime READ getStartTime WRITE setStartTime NOTIFY startTimeChanged)
    Q_PROPERTY(QVariant startDate READ getStartDate WRITE setStartDate NOTIFY startDateChanged)
    Q_PROPERTY(QVariant repetitionTime READ getRepetitionTime WRITE setRepetitionTime NOTIFY repetitionTimeChanged)
    Q_PROPERTY(Vt::Korvex::UI::SemaEnum::VisualizationMode visualizationMode MEMBER visualizationMode
                   WRITE setVisualizationMode NOTIFY visualizationModeChanged)
    Q_PROPERTY(bool isShowingLedTest READ isShowingLedTest WRITE setLedTest NOTIFY isShowingLedTestChanged)
    Q_PROPERTY(QString startListName READ getCurrentStartingListName NOTIFY startListNameChanged)
    Q_PROPERTY(QString errorMessage MEMBER errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString bibNumber READ getBibNumber NOTIFY bibNumberChanged)
    Q_PROPERTY(QString nextStartTime READ getNextStartTime NOTIFY nextStartTimeChanged)

public:
    using SemaColor = SemaEnum::SemaColor;
    using SemaSound = SemaEnum::SemaSound;
    using SemaSequenceType = SemaEnum::SemaSequenceType;
    using SemaSequenceMode = SemaEnum::SemaSequenceMode;
    using Ticks = boost::optional<qint64>;
    using EventPtr = Common::EntityPtr<Common::Event>;

    static const QString JSON_HEADER;  // "Sema"
    static const QString ID_ALPINE_SKI;
    static const QString ID_NORDIC_SKI;
    static const QString ID_RALLY;
    static const QString ID_SHAKEDOWN;
    static const QString ID_UPHILL_NO_COUNTDOWN;
    static const QString ID_UPHILL_COUNTDOWN;
    static QString defaultSettingsFile() { return QStringLiteral("/mnt/config/Cadrix.ini"); }

    // The largest false-start delay (s) whose milliseconds fit an int.
    static constexpr int MAX_DELAY_FALSE_START = 2147483;
    // The longest repetition time: one day.
    static constexpr qint64 MAX_REPETITION_TIME = 4320000000LL;
    static constexpr qint64 SEC = 50000;
    // Intervals of one group of equal time the step walks per call; a longer
    // group goes on in the next calls, so one call stays short whatever a
    // custom sequence holds.
    static constexpr int MAX_INTERVALS_PER_STEP = 32;

    explicit Sema(QObject* parent = nullptr, const QString& settingsFile = defaultSettingsFile());
    ~Sema() override;

    // The neighbours; null restores the quiet defaults.
    void setHooks(std::shared_ptr<SemaHooks> hooks);
    std::shared_ptr<SemaHooks> getHooks() const { return hooks; }

    // --- Vocabulary and built-in sequences ---
    Q_INVOKABLE QString getIdFromSequenceType(int sequence) const;
    QString getCurrentSequenceId() const;
    Q_INVOKABLE QString getNameFromSequenceType(int sequence) const;
    QString getCurrentSequenceName() const;
    Q_INVOKABLE static QString getStringColor(int color);
    Q_INVOKABLE static QString getStringSound(int sound);
    void setCurrentSequenceSound(int sound);
    SemaInterval getInterval(int index, SemaSequenceType type) const;
    void setInterval(int index, SemaSequenceType type, const SemaInterval& value);
    Q_INVOKABLE qlonglong getIntervalTime(int index, Vt::Korvex::UI::SemaEnum::SemaSequenceType type) const;
    Q_INVOKABLE void setIntervalTime(int index, Vt::Korvex::UI::SemaEnum::SemaSequenceType type, qlonglong ticks);
    Q_INVOKABLE int getIntervalColor(int index, Vt::Korvex::UI::SemaEnum::SemaSequenceType type) const;
    Q_INVOKABLE void setIntervalColor(int index, Vt::Korvex::UI::SemaEnum::SemaSequenceType type, int color);
    Q_INVOKABLE int getIntervalSound(int index, Vt::Korvex::UI::SemaEnum::SemaSequenceType type) const;
    Q_INVOKABLE void setIntervalSound(int index, Vt::Korvex::UI::SemaEnum::SemaSequenceType type, int sound);
    Q_INVOKABLE bool getIntervalIsFalseStartWindow(int index, Vt::Korvex::UI::SemaEnum::SemaSequenceType type) const;
    Q_INVOKABLE void setIntervalIsFalseStartWindow(int index, Vt::Korvex::UI::SemaEnum::SemaSequenceType type,
                                                   bool value);
    Q_INVOKABLE QVariantList getListIntervalTime(int type) const;
    Q_INVOKABLE QVariantList getListIntervalColor(int type) const;
    Q_INVOKABLE QVariantList getListIntervalSound(int type) const;
    Q_INVOKABLE QVariantList getListIntervalIsFalseStartWindow(int type) const;
    Q_INVOKABLE QVariantList getListInterval(int type) const;
    Q_INVOKABLE void resetListInterval(int type);
    Q_INVOKABLE void resetAllIntervals();
    void configurationAlpineSki(int type);
    void configurationNordicSki(int type);
    void configurationRally(int type);
    void configurationShakedown(int type);
    void configurationUpHillNoCountdown(int type);
    void configurationUpHillCountdown(int type);
    // Intervals of a type counted from index 0 up to the first gap.
    int intervalCount(SemaSequenceType type) const;

    // --- Engine: settings, display, the periodic step ---
    bool getIsOff() const { return isOff; }
    bool getSequenceStatus() const;
    SemaSequenceMode getSequenceMode() const { return sequenceMode; }
    void setIsShowTimeOfDay(bool value);
    void setIsCheckFalseStart(bool value);
    void setIsGenerateStart(bool value);
    void setOffMode(Vt::Korvex::UI::SemaEnum::SemaOffMode value);
    void setIsSkipOutOfWindow(bool value);
    void setIsRestartWithNextMinute(bool value);
    // False for a value outside 0..MAX_DELAY_FALSE_START (nothing changes).
    bool setDelayFalseStart(int seconds);
    void setVisualizationMode(Vt::Korvex::UI::SemaEnum::VisualizationMode value);
    Q_INVOKABLE void lock() { mutex.lock(); }
    Q_INVOKABLE void unlock() { mutex.unlock(); }
    Q_INVOKABLE void setSemaOff(bool resetDisplayboard = true);
    void setSemaOn();
    Q_INVOKABLE void startSequenceCyclic();
    Q_INVOKABLE void setInfo(QString text);
    QString getInfo() const;
    bool isShowingLedTest() const;
    void setLedTest(bool on);
    void resetModels();
    void sequenceCyclic(uchar unused = 0);
    bool isShowingTimeOfDay() const;
    QString getBibNumber() const;

    // Display primitives.
    void setCurrentSequenceColor(SemaColor color, bool forceUpdate);
    void reset(bool force);
    void setRed(bool force);
    void setYellow(bool force);
    void setGreen(bool force);
    void setPixel();
    void setYellowPixel();
    void setAll();
    void setCurrentSequenceTime(const Ticks& time, bool isNetTime, bool forceUpdate);
    void setCurrentSequence(const Ticks& time, bool isNetTime, SemaColor color);
    static QString formatShownTime(const Ticks& time, bool isNetTime);

    // --- Start key, line events, the automatic start event ---
    void checkEvent(const EventPtr& event, bool isFalling);
    void saveEvents();

    // --- Remote start, direct control, status ---
    // Always a new run, or the one on kept when it is what was asked for;
    // anything else says why nothing starts, and then nothing has changed.
    SemaStart startSequence(SemaSequenceMode mode, const Ticks& startTime, const Ticks& startDate,
                            const Ticks& repetitionTime, const QVariant& bibNumber);
    void setSema(const QString& text, SemaColor color);
    void setBibNumber(const boost::optional<int>& bib);
    void sendStatus(bool forceSend);
    void checkJsonValue(const QString& name, const QJsonValue& value, QJsonObject& object, bool forceSend);
    void clearOldStatus();

    // --- Run control ---
    void setSequenceStatus(bool on);
    void activateSequence();
    void setIsOff(bool off);
    Q_INVOKABLE void changePause();
    void setSequenceMode(Vt::Korvex::UI::SemaEnum::SemaSequenceMode mode);
    Q_INVOKABLE void setSequenceType(Vt::Korvex::UI::SemaEnum::SemaSequenceType type);
    Q_INVOKABLE Vt::Korvex::UI::SemaEnum::SemaSequenceType getSequenceType() const;
    Q_INVOKABLE void initSema();
    QVariant getStartTime() const;
    QVariant getStartDate() const;
    QVariant getRepetitionTime() const;
    // False when the value is refused or unchanged.
    bool setStartTime(const QVariant& value);
    bool setStartDate(const QVariant& value);
    bool setRepetitionTime(const QVariant& value);
    // True when the date needs no question; a date before today is asked
    // about and gives false, the operator's answer follows as startDateChecked.
    Q_INVOKABLE bool checkStartDate(const QVariant& date);
    Q_INVOKABLE qlonglong getMinRepetitionTime() const;
    Q_INVOKABLE void calculateRepetitionTime();
    Q_INVOKABLE void displayRepetitionTimeIsNotValid();
    Q_INVOKABLE void displayRepetitionTimeIndex();
    void setStartTimeImpulse();
    QString getNextStartTime() const;
    void showNextStartTime();
    void setActivationTime(const Ticks& time, bool fromSerial);
    Q_INVOKABLE void setActivationTime(bool fromSerial);
    void startManualSequence();

    // --- Documents, starting lists, saved state ---
    QSharedPointer<StartingListItem> getNextStartingListItem() const;
    Q_INVOKABLE void saveCurrentData();
    Q_INVOKABLE void loadSavedData();
    QString getCurrentStartingListId() const;
    QString getCurrentStartingListName() const;
    // Defined with the document readers (SemaDocuments.cpp).
    QJsonDocument getJsonDocFromSequence(SemaSequenceType type);
    QJsonDocument getJsonDocFromAllSequences();
    // False, the custom sequence unchanged, for an interval time beyond
    // a million seconds.
    bool setCustomSequenceFromJsonDoc(const QJsonDocument& doc);
    // The three file readers below wait for the drive (a spreadsheet for its
    // converting child): never on the screens' thread, which asks
    // readCustomSequenceFile, importStartingListFile and
    // readStartingListForScreen instead and is answered by signal.
    bool setCustomSequenceFromFile(QString fileName);
    bool setCurrentSequenceId(QString id);
    bool setCurrentSequenceName(QString name);
    bool loadStartingList(const QJsonDocument& doc);
    bool setStartingListFromFile(QString fileName);
    bool setCurrentStartingListId(QString id);
    bool setCurrentStartingListName(QString name);
    QVariantMap loadStartingList(QString fileName);
    // The same in two halves (SemaDocuments.cpp): files are read and parsed
    // in any thread without the lock, which is taken only to put the result
    // in. The remote commands read on their own thread.
    struct SequenceFound {
        bool found = false;
        int builtIn = -1;  // a built-in type, else the custom document
        SequenceDocument custom;
    };
    // heldOnly: only among the sequences the device holds without reading a
    // drive (built in, stored, or read from a drive before), for a
    // selection made while another reading has the drives.
    SequenceFound findSequenceById(const QString& id, bool heldOnly = false) const;
    SequenceFound findSequenceByName(const QString& name, bool heldOnly = false) const;
    // Switches the run off; false, nothing changed, when nothing was found.
    bool selectSequence(const SequenceFound& found);
    // A sequence brought by a remote start; not found when the light cannot
    // take it.
    static SequenceFound sequenceFromDocument(const QJsonDocument& document);
    // What a start with these values would come to, nothing changed: of the
    // sequence given (null: the one selected).
    SemaStart checkStart(SemaSequenceMode mode, const Ticks& startTime, const Ticks& startDate,
                         const Ticks& repetitionTime, const SequenceFound* sequence = nullptr) const;
    // A remote start's sequence selected (null: the one selected kept), but
    // only when the start would start: otherwise nothing changes and the
    // answer says why.
    SemaStart prepareStart(SemaSequenceMode mode, const Ticks& startTime, const Ticks& startDate,
                           const Ticks& repetitionTime, const SequenceFound* sequence);
    struct StartingListFound {
        bool found = false;
        StartingListError error = StartingListError::None;
        StartingListDocument list;
        int endedAtRow = 0;  // a spreadsheet's list that ended before rows with bibs
        QString told;        // where it ended and why, or why the file gives no list
        int errorRow = 0;    // the entry (a sheet's row) that did not read, from 1
    };
    static StartingListFound readStartingList(const QJsonDocument& document);
    static StartingListFound findStartingListById(const QString& id);
    static StartingListFound findStartingListByName(const QString& name);
    static StartingListFound readStartingListFile(const QString& fileName,
                                                  const std::function<bool()>& cancelled = {});
    // False when nothing was found or on an error (errorMessage says which).
    bool takeStartingList(const StartingListFound& found);
    // The screens: the file read (a spreadsheet converted) on the documents'
    // worker, the answer by startingListRead / startingListImported. The
    // list loaded stays until the new one is ready; a later request of the
    // same kind cuts short the one before, which is never answered. Each
    // gives a ticket for cancelStartingListWork.
    Q_INVOKABLE int readStartingListForScreen(QString fileName);
    Q_INVOKABLE int importStartingListFile(QString fileName);
    // The screen that asked went away: the request is cut short (an .xls
    // child ended) and never answered or loaded. Nothing for a ticket done.
    Q_INVOKABLE void cancelStartingListWork(int ticket);
    // The screens' sequence files, likewise: read on the worker, put in as
    // the custom sequence (the lock taken only for that) on this thread,
    // then customSequenceFileRead; false leaves the custom sequence as it was.
    Q_INVOKABLE void readCustomSequenceFile(QString fileName);

    // --- State (guarded by mutex) ---
    int yellowPixelsCount = 0;
    bool isOff = true;
    boost::optional<int> status;
    bool isShowTimeOfDay = true;
    bool isCheckFalseStart = true;
    bool isGenerateStart = true;
    bool isSkipOutOfWindow = false;
    SemaEnum::SemaOffMode offMode = SemaEnum::SEMA_OFF_MODE_BLINKING_RED;
    bool isRestartWithNextMinute = true;
    SemaEnum::VisualizationMode visualizationMode = SemaEnum::VISUALIZATION_MODE_1;
    std::map<SemaIntervalKey, SemaInterval> interval;
    SemaSequenceType sequenceType = SemaEnum::NO_SEMA_SEQUENCE;
    SemaSequenceMode sequenceMode = SemaEnum::SEQUENCE_MODE_AUTO;
    Ticks activationTime;
    Ticks actualZero;
    Ticks repetitionTime = qint64(3000000);
    Ticks startTime;
    Ticks startDate;
    int delayFalseStart = 0;
    EventPtr autoEvent;
    EventPtr lineEvent;
    bool isOutputStatusEnabled = false;
    std::unique_ptr<LedTest> ledTest;
    QSharedPointer<StartingList> startingList;
    QString errorMessage;
    mutable QRecursiveMutex mutex;
    mutable QMutex mutexSequenceString;
    QSettings settings;
    Ticks currentTime;
    bool currentIsNetTime = false;
    QString currentTimeOfDay;
    SemaColor currentColor = SemaEnum::NO_SEMA_COLOR;
    SemaColor currentSetColor = SemaEnum::NO_SEMA_COLOR;
    QString currentSetText;
    boost::optional<int> bibNumber;
    Ticks setNextTime;
    Ticks lastUpdateDisplayboard;
    bool spento_acceso = false;
    boost::optional<SemaEnum::SemaOffMode> status_spento;
    boost::optional<bool> oldIsShowingTimeOfDay;
    QString customSequenceName;
    QString customSequenceId;
    QTimer timerDelayFalseStart;
    qint64 startGap = 0;
    QTimer changeSequence;
    QTimer timerInfo;
    QString info;
    QMap<QString, QVariant> oldJsonObject;
    bool bibNumberFromDevice = false;

public slots:
    void onEventReceived(QVariant event, bool isFalling);

signals:
    void isOffChanged();
    void sequenceStatusChanged();
    void sequenceModeChanged();
    void isShowTimeOfDayChanged();
    void isCheckFalseStartChanged();
    void isGenerateStartChanged();
    void isSkipOutOfWindowChanged();
    void isRestartWithNextMinuteChanged();
    void delayFalseStartChanged();
    void offModeChanged();
    void startTimeChanged();
    void startDateChanged();
    void repetitionTimeChanged();
    void visualizationModeChanged();
    void isShowingLedTestChanged();
    void startListNameChanged();
    void errorMessageChanged();
    void startDateChecked(QVariant date, bool accepted);
    void bibNumberChanged();
    void nextStartTimeChanged();
    void semaRedChanged(bool isOn);
    void semaYellowChanged(bool isOn);
    void semaGreenChanged(bool isOn);
    void semaTimeChanged(QString text);
    void timeChanged(QString text);
    void startTimerInfo();
    // The screen's view of a file (empty when it holds no list).
    void startingListRead(QString fileName, QVariantMap list);
    // note: what the user must know of a list taken (where a spreadsheet's
    // list ended while later rows hold bibs), else empty.
    void startingListImported(QString fileName, bool ok, QString note);
    void customSequenceFileRead(QString fileName, bool ok);

private:
    void onChangeSequenceTimeout();
    void onDelayFalseStartTimeout();
    void onTimerInfoTimeout();
    void emitLampSignals(SemaColor color);
    void drawOffPattern();
    void drawInfo();
    bool runEnd();
    // A run ended before its time: see SemaRunControl.cpp.
    void endRun(bool save);
    void makeAutoEvent(bool firstPass, int index);
    void setBeeper(quint32 value);
    bool beeperInUse();
    void queueMessageBox(const QString& text, int ms);
    QString repetitionNotValidText() const;
    QString repetitionNotValidText(qint64 minimum) const;
    void storeSetting(const QString& key, const QVariant& value);
    qint64 firstIntervalTicks() const;
    // In auto mode, of the sequence given (null: the one selected).
    qint64 minRepetitionTimeOf(const SequenceFound* sequence) const;
    // The run on is what a start with these values asks for.
    bool isRunAskedFor(SemaSequenceMode mode, const Ticks& startTime, const Ticks& startDate,
                       const Ticks& repetitionTime) const;
    // Auto mode: moves actualZero on by whole periods until actualZero +
    // offset is not before now.
    void skipPastZeros(qint64 offset, qint64 now);
    template <typename T>
    bool setSetting(T& field, T value, const QString& key, void (Sema::*changed)());

    std::shared_ptr<SemaHooks> hooks;
    // The screens' requests in hand: the ticket of each, 0 for none.
    std::atomic<int> lastTicket{0};
    std::atomic<int> screenReadTicket{0};
    std::atomic<int> importTicket{0};
    // Made on first use; last member, so stopped first.
    FacadeWorker& documentWorker();
    std::unique_ptr<FacadeWorker> documents;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
