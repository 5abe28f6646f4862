<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>DisplayboardOutput</name>
    <message>
        <location filename="../../menu/DisplayboardOutput.qml" line="20"/>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
</context>
<context>
    <name>DisplayboardOutputForm</name>
    <message>
        <location filename="../../menu/DisplayboardOutputForm.qml" line="47"/>
        <source>TIME</source>
        <translation>ZEIT</translation>
    </message>
</context>
<context>
    <name>EventLog</name>
    <message>
        <location filename="../../classes/EventLog.cpp" line="151"/>
        <location filename="../../classes/EventLog.cpp" line="179"/>
        <source>EXPORT RUNNING</source>
        <translation>EXPORT LÄUFT</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="163"/>
        <location filename="../../classes/EventLog.cpp" line="226"/>
        <source>DONE!</source>
        <translation>ERLEDIGT!</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="175"/>
        <source>NO DRIVE</source>
        <translation>KEIN LAUFWERK</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="228"/>
        <source>COPY ERROR</source>
        <translation>KOPIERFEHLER</translation>
    </message>
</context>
<context>
    <name>ExecuteOscillatorCalibration</name>
    <message>
        <location filename="../../menu/ExecuteOscillatorCalibration.qml" line="5"/>
        <source>Press button to start calibration</source>
        <translation>Taste drücken, um die Kalibrierung zu starten</translation>
    </message>
    <message>
        <location filename="../../menu/ExecuteOscillatorCalibration.qml" line="6"/>
        <source>START CALIBRATION</source>
        <translation>KALIBRIERUNG STARTEN</translation>
    </message>
    <message>
        <location filename="../../menu/ExecuteOscillatorCalibration.qml" line="7"/>
        <source>STOP CALIBRATION</source>
        <translation>KALIBRIERUNG STOPPEN</translation>
    </message>
</context>
<context>
    <name>Export</name>
    <message>
        <location filename="../../menu/Export.qml" line="16"/>
        <source>EXPORTING...</source>
        <translation>EXPORTIERE...</translation>
    </message>
    <message>
        <location filename="../../menu/Export.qml" line="17"/>
        <source>EXPORT</source>
        <translation>EXPORT</translation>
    </message>
    <message>
        <location filename="../../menu/Export.qml" line="19"/>
        <source>DELETE</source>
        <translation>LÖSCHEN</translation>
    </message>
</context>
<context>
    <name>GPS</name>
    <message>
        <location filename="../../menu/GPS.qml" line="22"/>
        <source>Sync Mode</source>
        <translation>Sync-Modus</translation>
    </message>
    <message>
        <location filename="../../menu/GPS.qml" line="22"/>
        <source>Time zone</source>
        <translation>Zeitzone</translation>
    </message>
    <message>
        <location filename="../../menu/GPS.qml" line="68"/>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <location filename="../../menu/GPS.qml" line="69"/>
        <source>One Time</source>
        <translation>Einmalig</translation>
    </message>
    <message>
        <location filename="../../menu/GPS.qml" line="70"/>
        <source>Continuous</source>
        <translation>Kontinuierlich</translation>
    </message>
</context>
<context>
    <name>GPSSatellitesForm</name>
    <message>
        <location filename="../../menu/GPSSatellitesForm.qml" line="32"/>
        <source>Sats: </source>
        <translation>Sat.: </translation>
    </message>
    <message>
        <location filename="../../menu/GPSSatellitesForm.qml" line="32"/>
        <source>Used: </source>
        <translation>Benutzt: </translation>
    </message>
    <message>
        <location filename="../../menu/GPSSatellitesForm.qml" line="33"/>
        <source>Avg CNO: </source>
        <translation>Mittl. CNO: </translation>
    </message>
</context>
<context>
    <name>HandleSequence</name>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="36"/>
        <source>TIME</source>
        <translation>ZEIT</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="37"/>
        <location filename="../../menu/HandleSequence.qml" line="129"/>
        <source>REPETITION</source>
        <translation>STARTINTERVALL</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="38"/>
        <source>PAUSE</source>
        <translation>PAUSE</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="38"/>
        <source>RUNNING</source>
        <translation>IM LAUF</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="39"/>
        <source>EDIT REPETITION</source>
        <translation>INTERVALL EINGEBEN</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="40"/>
        <location filename="../../menu/HandleSequence.qml" line="222"/>
        <source>GET LIST FROM</source>
        <translation>LISTE ERHALTEN VON</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="132"/>
        <source>NEXT START</source>
        <translation>NÄCHSTER START</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="135"/>
        <source>Current list</source>
        <translation>Aktuelle Liste</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="210"/>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
</context>
<context>
    <name>HandleSequenceForm</name>
    <message>
        <location filename="../../menu/HandleSequenceForm.qml" line="92"/>
        <source>TIME</source>
        <translation>ZEIT</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequenceForm.qml" line="241"/>
        <source>CUSTOM</source>
        <translation>BENUTZERDEF.</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequenceForm.qml" line="275"/>
        <source>PLEASE DOWNLOAD
START LIST</source>
        <translation>BITTE STARTLISTE
HERUNTERLADEN</translation>
    </message>
</context>
<context>
    <name>Import</name>
    <message>
        <location filename="../../menu/Import.qml" line="41"/>
        <source>Sequence</source>
        <translation>Sequenz</translation>
    </message>
</context>
<context>
    <name>ImportStartingListForm</name>
    <message>
        <location filename="../../menu/ImportStartingListForm.qml" line="64"/>
        <location filename="../../menu/ImportStartingListForm.qml" line="65"/>
        <source>StartingList</source>
        <translation>Startliste</translation>
    </message>
</context>
<context>
    <name>LedSingleTestForm</name>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="27"/>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="28"/>
        <source>Green</source>
        <translation>Grün</translation>
    </message>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="29"/>
        <source>Blue</source>
        <translation>Blau</translation>
    </message>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="30"/>
        <source>Single Driver</source>
        <translation>Treiber einzeln</translation>
    </message>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="31"/>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
</context>
<context>
    <name>MainMenuModel</name>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="8"/>
        <location filename="../../menudata/MainMenuModel.qml" line="29"/>
        <source>NEW SESSION</source>
        <translation>NEUE SITZUNG</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="22"/>
        <source>TEST SETTINGS</source>
        <translation>TESTEINSTELLUNGEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="33"/>
        <source>SETTINGS</source>
        <translation>EINSTELLUNGEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="37"/>
        <source>SYNCH</source>
        <translation>SYNCH</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="37"/>
        <source>SYNCHRONIZATION</source>
        <translation>SYNCHRONISATION</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="41"/>
        <source>EXPORT LOG</source>
        <translation>PROTOKOLL EXPORTIEREN</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="45"/>
        <source>DISCONNECT BT DEVICES</source>
        <translation>BT-GERÄTE TRENNEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="45"/>
        <source>DISCONNECT
BT DEVICES</source>
        <translation>BT-GERÄTE
TRENNEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="49"/>
        <source>RESET TO DEFAULT</source>
        <translation>AUF STANDARD ZURÜCKSETZEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="49"/>
        <source>RESET TO
DEFAULT</source>
        <translation>AUF STANDARD
ZURÜCKSETZEN</translation>
    </message>
</context>
<context>
    <name>MenuOscillatorCalibrationModel</name>
    <message>
        <location filename="../../menudata/MenuOscillatorCalibrationModel.qml" line="9"/>
        <location filename="../../menudata/MenuOscillatorCalibrationModel.qml" line="10"/>
        <source>Test Timing Base Calibration</source>
        <translation>Zeitbasis-Kalibrierung testen</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuOscillatorCalibrationModel.qml" line="14"/>
        <location filename="../../menudata/MenuOscillatorCalibrationModel.qml" line="15"/>
        <source>Execute Timing Base Calibration</source>
        <translation>Zeitbasis-Kalibrierung ausführen</translation>
    </message>
</context>
<context>
    <name>MenuPageForm</name>
    <message>
        <location filename="../../menu/MenuPageForm.qml" line="216"/>
        <source>Version</source>
        <translation>Version</translation>
    </message>
</context>
<context>
    <name>MenuSequencesModel</name>
    <message>
        <location filename="../../menudata/MenuSequencesModel.qml" line="10"/>
        <source>RALLY</source>
        <translation>RALLY</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSequencesModel.qml" line="14"/>
        <source>SKI</source>
        <translation>SKI</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSequencesModel.qml" line="18"/>
        <source>UP HILL</source>
        <translation>UPHILL</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSequencesModel.qml" line="22"/>
        <source>CUSTOM</source>
        <translation>BENUTZERDEF.</translation>
    </message>
</context>
<context>
    <name>MenuSettingsModel</name>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="6"/>
        <source>GENERAL
SETTINGS</source>
        <translation>ALLGEMEINE
EINSTELLUNGEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="6"/>
        <source>GENERAL SETTINGS</source>
        <translation>ALLGEMEINE EINSTELLUNGEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="10"/>
        <source>SESSION
SETTINGS</source>
        <translation>SITZUNGS-
EINSTELLUNGEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="10"/>
        <source>SESSION SETTINGS</source>
        <translation>SITZUNGSEINSTELLUNGEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="14"/>
        <source>REPETITION
TIMES</source>
        <translation>WIEDERHOLUNGS-
ZEITEN</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="14"/>
        <source>REPETITION TIMES</source>
        <translation>WIEDERHOLUNGSZEITEN</translation>
    </message>
</context>
<context>
    <name>MenuSynchroModel</name>
    <message>
        <location filename="../../menudata/MenuSynchroModel.qml" line="9"/>
        <source>Set Synchronization</source>
        <translation>Synchronisation einstellen</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSynchroModel.qml" line="13"/>
        <source>GPS &amp; Time Zone</source>
        <translation>GPS &amp; Zeitzone</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSynchroModel.qml" line="17"/>
        <source>GPS Satellites</source>
        <translation>GPS-Satelliten</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <location filename="../../forms/MessageBox.qml" line="59"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>RepetitionTimes</name>
    <message>
        <location filename="../../menu/RepetitionTimes.qml" line="8"/>
        <source>Repetition time 1</source>
        <translation>Startintervall 1</translation>
    </message>
    <message>
        <location filename="../../menu/RepetitionTimes.qml" line="8"/>
        <source>Repetition time 2</source>
        <translation>Startintervall 2</translation>
    </message>
    <message>
        <location filename="../../menu/RepetitionTimes.qml" line="8"/>
        <source>Repetition time 3</source>
        <translation>Startintervall 3</translation>
    </message>
    <message>
        <location filename="../../menu/RepetitionTimes.qml" line="26"/>
        <source>SETTINGS</source>
        <translation>EINSTELLUNGEN</translation>
    </message>
</context>
<context>
    <name>SemaSequence</name>
    <message>
        <location filename="../../menu/SemaSequence.qml" line="28"/>
        <source>False</source>
        <translation>Fehlstart</translation>
    </message>
    <message>
        <location filename="../../menu/SemaSequence.qml" line="28"/>
        <source>No False</source>
        <translation>Kein Fehlstart</translation>
    </message>
</context>
<context>
    <name>SemaSequences</name>
    <message>
        <location filename="../../menu/SemaSequences.qml" line="39"/>
        <source>Sequence</source>
        <translation>Sequenz</translation>
    </message>
</context>
<context>
    <name>SerialPathFinder</name>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="140"/>
        <source>Error color</source>
        <translation>Fehler Farbe</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="156"/>
        <source>Error sound</source>
        <translation>Fehler Sound</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="75"/>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="338"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="188"/>
        <location filename="../../threads/SerialPathFinder.cpp" line="584"/>
        <source>Error sequence</source>
        <translation>Fehler Sequenz</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="191"/>
        <source>Error sequence mode</source>
        <translation>Fehler Sequenz Modus</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="167"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="194"/>
        <source>Error start time</source>
        <translation>Fehler Startzeit</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="197"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="344"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="359"/>
        <source>Error repetition time</source>
        <translation>Fehler Intervallzeit</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="258"/>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="274"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="185"/>
        <source>Sequence not exists</source>
        <translation>Sequenz existiert nicht</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="77"/>
        <source>Error sequence Id</source>
        <translation>Fehler Sequenz ID</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="79"/>
        <source>Error sequence name</source>
        <translation>Fehler Sequenz Name</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="88"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="96"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="200"/>
        <source>Error starting list</source>
        <translation>Fehler Startliste</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="90"/>
        <source>Error starting list Id</source>
        <translation>Fehler StartlisteId</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="92"/>
        <source>Error starting list name</source>
        <translation>Fehler Startlistename</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="275"/>
        <source>Starting list not exists</source>
        <translation>Startliste existiert nicht</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="84"/>
        <source>Error language</source>
        <translation>Fehler Sprache</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="86"/>
        <source>Error date format</source>
        <translation>Fehler Datumsformat</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="88"/>
        <source>Error time format</source>
        <translation>Fehler Zeitformat</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="90"/>
        <source>Error visualization mode</source>
        <translation>Fehler Anzeigemodus</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="93"/>
        <source>Error time color</source>
        <translation>Fehler Zeitfarbe</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="104"/>
        <source>Error off mode</source>
        <translation>Fehler Ausschaltmodus</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="206"/>
        <source>Error to set GPS mode because Tembra is enabled</source>
        <translation>Fehler beim Einstellen des GPS-Modus, weil Tembra aktiviert ist</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="199"/>
        <source>Error wifi SSID</source>
        <translation>Fehler Wifi SSID</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="95"/>
        <source>Error high contrast</source>
        <translation>Fehler hoher Kontrast</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="97"/>
        <source>Error tap handler</source>
        <translation>Fehler Antippen</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="99"/>
        <source>Error show time of day</source>
        <translation>Fehler Tageszeit anzeigen</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="101"/>
        <source>Error check false start</source>
        <translation>Fehler Fehlstartprüfung</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="103"/>
        <source>Error generate start</source>
        <translation>Fehler Start erzeugen</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="106"/>
        <source>Error skip out of window</source>
        <translation>Fehler außerhalb des Fensters überspringen</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="108"/>
        <source>Error restart with next minute</source>
        <translation>Fehler Neustart mit nächster Minute</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="110"/>
        <source>Error false start delay</source>
        <translation>Fehler Fehlstartverzögerung</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="112"/>
        <source>Error sound volume</source>
        <translation>Fehler Lautstärke</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="114"/>
        <source>Error displayboard mode</source>
        <translation>Fehler Anzeigetafelmodus</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="116"/>
        <source>Error power save time</source>
        <translation>Fehler Energiesparzeit</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="118"/>
        <source>Error brightness mode</source>
        <translation>Fehler Helligkeitsmodus</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="120"/>
        <source>Error brightness</source>
        <translation>Fehler Helligkeit</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="200"/>
        <source>Error wifi password</source>
        <translation>Fehler Wifi Passwort</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="201"/>
        <source>Error address</source>
        <translation>Fehler Adresse</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="202"/>
        <source>Error net mask</source>
        <translation>Fehler Netzmaske</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="203"/>
        <source>Error network mode</source>
        <translation>Fehler Netzwerkmodus</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="204"/>
        <source>Error GPS sync mode</source>
        <translation>Fehler GPS-Synchronisationsmodus</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="205"/>
        <source>Error time zone shift</source>
        <translation>Fehler Zeitzonenverschiebung</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="135"/>
        <source>Error settings</source>
        <translation>Fehler Einstellungen</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="366"/>
        <source>Error calibration</source>
        <translation>Fehler Kalibrierung</translation>
    </message>
</context>
<context>
    <name>SetDate</name>
    <message>
        <location filename="../../customcontrols/SetDate.qml" line="40"/>
        <location filename="../../customcontrols/SetDate.qml" line="49"/>
        <source>Month</source>
        <translation>Monat</translation>
    </message>
    <message>
        <location filename="../../customcontrols/SetDate.qml" line="40"/>
        <location filename="../../customcontrols/SetDate.qml" line="49"/>
        <source>Day</source>
        <translation>Tag</translation>
    </message>
    <message>
        <location filename="../../customcontrols/SetDate.qml" line="58"/>
        <source>Year</source>
        <translation>Jahr</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <location filename="../../menu/Settings.qml" line="21"/>
        <source>IP Addr.: </source>
        <translation>IP-Adr.: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="22"/>
        <source>Mask: </source>
        <translation>Maske: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="23"/>
        <source>Mode: </source>
        <translation>Modus: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="37"/>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="41"/>
        <source>Displayboard Mode</source>
        <translation>Anzeigetafelmodus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="42"/>
        <source>Countdown</source>
        <translation>Countdown</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="43"/>
        <source>Displayboard</source>
        <translation>Anzeigetafel</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="44"/>
        <source>Date format</source>
        <translation>Datumsformat</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="45"/>
        <source>DD/MM/YYYY</source>
        <translation>TT/MM/JJJJ</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="46"/>
        <source>MM/DD/YYYY</source>
        <translation>MM/TT/JJJJ</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="47"/>
        <source>Time format</source>
        <translation>Zeitformat</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="50"/>
        <source>Time Color</source>
        <translation>Zeitfarbe</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="51"/>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="52"/>
        <source>Green</source>
        <translation>Grün</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="53"/>
        <source>Blue</source>
        <translation>Blau</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="54"/>
        <source>Brightness Mode</source>
        <translation>Helligkeitsmodus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="55"/>
        <location filename="../../menu/Settings.qml" line="84"/>
        <source>Manual</source>
        <translation>Manuell</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="56"/>
        <location filename="../../menu/Settings.qml" line="85"/>
        <source>Auto</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="58"/>
        <source>Brightness</source>
        <translation>Helligkeit</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="60"/>
        <source>Power save</source>
        <translation>Energiesparen</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="61"/>
        <source>Never</source>
        <translation>Nie</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="61"/>
        <source>1 Minute</source>
        <translation>1 Minute</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="62"/>
        <source>2 Minutes</source>
        <translation>2 Minuten</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="62"/>
        <source>5 Minutes</source>
        <translation>5 Minuten</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="63"/>
        <source>10 Minutes</source>
        <translation>10 Minuten</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="63"/>
        <source>30 Minutes</source>
        <translation>30 Minuten</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="64"/>
        <source>High contrast</source>
        <translation>Hoher Kontrast</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="65"/>
        <source>Touch point</source>
        <translation>Berührungspunkt</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="66"/>
        <source>LAN</source>
        <translation>LAN</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="67"/>
        <source>WiFi</source>
        <translation>WLAN</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="68"/>
        <source>Bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="69"/>
        <source>Connected device: </source>
        <translation>Verbundenes Gerät: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="79"/>
        <source>Mode %1</source>
        <translation>Modus %1</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="80"/>
        <source>Visualization mode</source>
        <translation>Anzeigemodus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="81"/>
        <source>Loudspeaker volume</source>
        <translation>Lautsprecherlautstärke</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="83"/>
        <source>Sequence mode</source>
        <translation>Sequenzmodus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="86"/>
        <source>Auto Start</source>
        <translation>Autostart</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="87"/>
        <source>Show time of day during sequence</source>
        <translation>Uhrzeit während der Sequenz zeigen</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="88"/>
        <source>Advise false start</source>
        <translation>Fehlstart melden</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="89"/>
        <source>Auto create start</source>
        <translation>Start automatisch erzeugen</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="90"/>
        <source>Skip event if light is off</source>
        <translation>Ereignis bei ausgeschalteter Ampel überspringen</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="91"/>
        <source>Restart on next full minute</source>
        <translation>Neustart zur nächsten vollen Minute</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="92"/>
        <source>Visual. with disabled seq.</source>
        <translation>Anzeige bei inaktiver Seq.</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="93"/>
        <source>All off</source>
        <translation>Alles aus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="94"/>
        <source>Only red</source>
        <translation>Nur rot</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="95"/>
        <source>Blinking red</source>
        <translation>Rot blinkend</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="96"/>
        <source>All on</source>
        <translation>Alles an</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="97"/>
        <source>Delay show false start</source>
        <translation>Fehlstartanzeige verzögern</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="109"/>
        <source>NO SETTINGS
AVAILABLE</source>
        <translation>KEINE EINSTELLUNGEN
VERFÜGBAR</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="116"/>
        <source>SETTINGS</source>
        <translation>EINSTELLUNGEN</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <location filename="../../menu/SettingsPage.qml" line="83"/>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <location filename="../../menu/SettingsPage.qml" line="84"/>
        <source>No</source>
        <translation>Nein</translation>
    </message>
</context>
<context>
    <name>SplashWindow</name>
    <message>
        <location filename="../../forms/SplashWindow.qml" line="32"/>
        <source>Version</source>
        <translation>Version</translation>
    </message>
</context>
<context>
    <name>StartingListForm</name>
    <message>
        <location filename="../../menu/StartingListForm.qml" line="49"/>
        <source>Num</source>
        <translation>Num</translation>
    </message>
</context>
<context>
    <name>SwitchItem</name>
    <message>
        <location filename="../../customcontrols/SwitchItem.qml" line="9"/>
        <source>ON</source>
        <translation>EIN</translation>
    </message>
    <message>
        <location filename="../../customcontrols/SwitchItem.qml" line="10"/>
        <source>OFF</source>
        <translation>AUS</translation>
    </message>
</context>
<context>
    <name>Synchro</name>
    <message>
        <location filename="../../menu/Synchro.qml" line="19"/>
        <source>TIME</source>
        <translation>ZEIT</translation>
    </message>
    <message>
        <location filename="../../menu/Synchro.qml" line="19"/>
        <source>DATE</source>
        <translation>DATUM</translation>
    </message>
    <message>
        <location filename="../../menu/Synchro.qml" line="25"/>
        <source>SYNCHRONIZATION
DONE!</source>
        <translation>SYNCHRONISATION
ERLEDIGT!</translation>
    </message>
    <message>
        <location filename="../../menu/Synchro.qml" line="26"/>
        <source>ERROR TO
SYNCHRONIZE!</source>
        <translation>FEHLER BEI DER
SYNCHRONISATION!</translation>
    </message>
    <message>
        <location filename="../../menu/Synchro.qml" line="27"/>
        <source>WAIT START</source>
        <translation>WARTE AUF START</translation>
    </message>
</context>
<context>
    <name>TestOscillatorCalibration</name>
    <message>
        <location filename="../../menu/TestOscillatorCalibration.qml" line="5"/>
        <source>Press button to start the test</source>
        <translation>Taste drücken, um den Test zu starten</translation>
    </message>
    <message>
        <location filename="../../menu/TestOscillatorCalibration.qml" line="6"/>
        <source>START TEST</source>
        <translation>TEST STARTEN</translation>
    </message>
    <message>
        <location filename="../../menu/TestOscillatorCalibration.qml" line="7"/>
        <source>STOP TEST</source>
        <translation>TEST STOPPEN</translation>
    </message>
</context>
<context>
    <name>TestSettings</name>
    <message>
        <location filename="../../menu/TestSettings.qml" line="14"/>
        <source>Recovery mode</source>
        <translation>Recovery mode</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="16"/>
        <source>Single LED test</source>
        <translation>LED Einzeltest</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="18"/>
        <source>Continuous LED test</source>
        <translation>LED Test durchgehend</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="20"/>
        <source>Battery calibration</source>
        <translation>Battery calibration</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="22"/>
        <source>Oscillator Calibration</source>
        <translation>Oscillator Calibration</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="29"/>
        <source>TEST SETTINGS</source>
        <translation>TEST EINSTELLUNGEN</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Application</name>
    <message>
        <location filename="../../application/Application.cpp" line="775"/>
        <source>Reset to default</source>
        <translation>Auf Standard zurücksetzen</translation>
    </message>
    <message>
        <location filename="../../application/Application.cpp" line="814"/>
        <source>DONE!</source>
        <translation>ERLEDIGT!</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::DateTime</name>
    <message>
        <location filename="../../utilities/DateTime.cpp" line="535"/>
        <source>Days</source>
        <translation>Tage</translation>
    </message>
    <message>
        <location filename="../../utilities/DateTime.cpp" line="535"/>
        <source>Day</source>
        <translation>Tag</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::FileSystemProxyModel</name>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="484"/>
        <source>Cadrix Configurations Folder</source>
        <translation>Cadrix Konfigurationsverzeichnis</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="486"/>
        <source>USB Flash Drive</source>
        <translation>Externer USB-Speicher</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::GPS</name>
    <message>
        <location filename="../../utilities/GPS.cpp" line="127"/>
        <location filename="../../utilities/GPS.cpp" line="455"/>
        <location filename="../../utilities/GPS.cpp" line="584"/>
        <source>Disabled</source>
        <translation>Aus</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="593"/>
        <source>Waiting for GPS signal</source>
        <translation>Warte auf GPS-Signal</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="607"/>
        <source>Synchronized</source>
        <translation>Synchronisiert</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="623"/>
        <location filename="../../utilities/GPS.cpp" line="651"/>
        <source>Test not started, waiting for GPS signal</source>
        <translation>Test nicht gestartet, warte auf GPS-Signal</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="626"/>
        <source>Test started, please wait</source>
        <translation>Test gestartet, bitte warten</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="629"/>
        <source>Test done</source>
        <translation>Test beendet</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="638"/>
        <source>The system needs calibration</source>
        <translation>Das System muss kalibriert werden</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="638"/>
        <location filename="../../utilities/GPS.cpp" line="667"/>
        <source>The system is calibrated</source>
        <translation>Das System ist kalibriert</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="644"/>
        <location filename="../../utilities/GPS.cpp" line="672"/>
        <location filename="../../utilities/GPS.cpp" line="773"/>
        <location filename="../../utilities/GPS.cpp" line="788"/>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="654"/>
        <source>System calibration warm up, please wait</source>
        <translation>Systemkalibrierung: Aufwärmphase, bitte warten</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="657"/>
        <source>System calibration, please wait</source>
        <translation>Systemkalibrierung, bitte warten</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="774"/>
        <source>the request to the timing unit failed</source>
        <translation>die Anfrage an die Zeitmesseinheit ist fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="788"/>
        <source>too many requests are waiting</source>
        <translation>zu viele Anfragen warten</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::MsgBox</name>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="90"/>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="90"/>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="91"/>
        <source>Are you sure?</source>
        <translation>Sind Sie sicher?</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Sema</name>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="174"/>
        <source>Error to get name</source>
        <translation>Fehler beim Abrufen des Namens</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="176"/>
        <source>Error to get id</source>
        <translation>Fehler beim Abrufen der ID</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="178"/>
        <source>Error to get starting list</source>
        <translation>Fehler beim Abrufen der Startliste</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="180"/>
        <source>Error to set bib number</source>
        <translation>Fehler beim Festlegen der Startnummer</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="182"/>
        <source>Error to set time</source>
        <translation>Fehler beim Einstellen der Zeit</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="184"/>
        <source>Error to set date</source>
        <translation>Fehler beim Festlegen des Datums</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="79"/>
        <source>Repetition time is not valid
The minimum time is %1</source>
        <translation>Startintervall ungültig
Das Minimum ist %1</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="132"/>
        <source>Please insert start time and repetition time</source>
        <translation>Bitte Startzeit und Startintervall eingeben</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="389"/>
        <source>The date is earlier than the current date</source>
        <translation>Das Datum liegt vor dem aktuellen Datum</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="473"/>
        <source>Next start</source>
        <translation>Nächster Start</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="101"/>
        <source>ALPINE SKI</source>
        <translation>ALPINER SKILAUF</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="102"/>
        <source>NORDIK SKI</source>
        <translation>NORDISCH</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="103"/>
        <source>RALLY</source>
        <translation>RALLY</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="104"/>
        <source>SHAKEDOWN</source>
        <translation>SHAKEDOWN</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="105"/>
        <source>UP HILL NO COUNTDOWN</source>
        <translation>UP HILL NO COUNTDOWN</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="106"/>
        <source>UP HILL COUNTDOWN</source>
        <translation>UP HILL COUNTDOWN</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="123"/>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="124"/>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="125"/>
        <source>Yellow</source>
        <translation>Gelb</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="126"/>
        <source>Green</source>
        <translation>Grün</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="127"/>
        <source>Pixel</source>
        <translation>Punkt</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="128"/>
        <source>Yellow Pixel</source>
        <translation>Gelber Punkt</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="136"/>
        <source>Silent</source>
        <translation>Still</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="137"/>
        <source>Bip</source>
        <translation>Beep</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="138"/>
        <source>Boop</source>
        <translation>Boop</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="139"/>
        <source>Long Bip</source>
        <translation>Langer Beep</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="140"/>
        <source>Long Boop</source>
        <translation>Langer Boop</translation>
    </message>
    <message>
        <location filename="../../libraries/spreadsheet/StartingListSheet.h" line="54"/>
        <source>Starting list ends at row %1, later rows hold bib numbers</source>
        <translation>Startliste endet in Zeile %1, spätere Zeilen enthalten Startnummern</translation>
    </message>
    <message>
        <location filename="../../libraries/spreadsheet/StartingListSheet.h" line="59"/>
        <source>a formula without a saved result in row %1: open and save the file once</source>
        <translation>eine Formel ohne gespeichertes Ergebnis in Zeile %1: Datei einmal öffnen und speichern</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaDocuments.cpp" line="250"/>
        <source>Row %1</source>
        <translation>Zeile %1</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="692"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="693"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="694"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="695"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="696"/>
        <source>the file cannot be read from the drive: copy it again</source>
        <translation>die Datei lässt sich nicht vom Laufwerk lesen: Datei erneut kopieren</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="697"/>
        <source>the file is larger than 16 MiB: keep only the starting list in it</source>
        <translation>die Datei ist größer als 16 MiB: nur die Startliste darin behalten</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="698"/>
        <source>the file is larger than 4 MiB: keep only the starting list in it</source>
        <translation>die Datei ist größer als 4 MiB: nur die Startliste darin behalten</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="699"/>
        <source>the file is protected by a password: save it without one</source>
        <translation>die Datei ist mit einem Passwort geschützt: ohne Passwort speichern</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="700"/>
        <source>this .xls is older than Excel 5.0: save it as .xlsx</source>
        <translation>diese .xls-Datei ist älter als Excel 5.0: als .xlsx speichern</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="701"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="702"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="703"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="704"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="705"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="706"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="707"/>
        <source>the first sheet holds more than a starting list: keep only the list on it</source>
        <translation>das erste Tabellenblatt enthält mehr als eine Startliste: nur die Liste darauf behalten</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="708"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="709"/>
        <source>the book has no sheet of cells: put the starting list on the first sheet</source>
        <translation>die Arbeitsmappe hat kein Tabellenblatt mit Zellen: Startliste auf das erste Tabellenblatt setzen</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="710"/>
        <source>the first sheet is empty: put the starting list on the first sheet</source>
        <translation>das erste Tabellenblatt ist leer: Startliste auf das erste Tabellenblatt setzen</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="711"/>
        <source>the first sheet holds a chart and no list: put the starting list on the first sheet</source>
        <translation>das erste Tabellenblatt enthält ein Diagramm und keine Liste: Startliste auf das erste Tabellenblatt setzen</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="724"/>
        <source>this .xls holds something this reader cannot read: save it as .xlsx</source>
        <translation>diese .xls-Datei enthält Inhalte, die hier nicht gelesen werden können: als .xlsx speichern</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="727"/>
        <source>this .xlsx holds something this reader cannot read: open it and save it again</source>
        <translation>diese .xlsx-Datei enthält Inhalte, die hier nicht gelesen werden können: öffnen und erneut speichern</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="730"/>
        <source>CSV is not read: save it as .xlsx or .xls</source>
        <translation>CSV wird nicht gelesen: als .xlsx oder .xls speichern</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="736"/>
        <source>the file is no JSON document (%1): save the starting list again</source>
        <translation>die Datei ist kein JSON-Dokument (%1): Startliste erneut speichern</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="738"/>
        <source>the file holds no StartingListName or StartingListId: it is no starting list</source>
        <translation>die Datei enthält weder StartingListName noch StartingListId: sie ist keine Startliste</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Serial</name>
    <message>
        <location filename="../../libraries/Serial.cpp" line="676"/>
        <source>%1 Connected</source>
        <translation>%1 Verbunden</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="682"/>
        <source>%1 Disconnected</source>
        <translation>%1 Getrennt</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="637"/>
        <source>Huawei modem connected</source>
        <translation>Huawei Modem verbunden</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="668"/>
        <source>Huawei modem disconnected</source>
        <translation>Huawei Modem getrennt</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::SystemHw</name>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="52"/>
        <source>Wait until Cadrix will shutdown</source>
        <translation>Cadrix wird beendet - bitte warten</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="53"/>
        <source>Battery is in calibration
Please don&apos;t remove the power supply</source>
        <translation>Akku wird kalibriert
Bitte Stromversorgung nicht entfernen</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="562"/>
        <source>Battery calibration is finished</source>
        <translation>Akkukalibrierung beendet</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="565"/>
        <source>Battery calibration aborted: Temperature ouf of range</source>
        <translation>Akkukalibrierung abgebrochen: Temperaturbereich überschritten</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="568"/>
        <source>Battery calibration aborted: charger connected</source>
        <translation>Akkukalibrierung abgebrochen: Stromversorgung verbunden</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="571"/>
        <source>Battery calibration aborted: charger disconnected</source>
        <translation>Akkukalibrierung abgebrochen: Stromversorgung nicht vorhanden</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="593"/>
        <source>Please disconnect power supply
to start calibration</source>
        <translation>Bitte Stromversorgung entfernen
um die Kalibrierung zu starten</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="601"/>
        <source>Activate battery calibration</source>
        <translation>Akkukalibrierung aktivieren</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="623"/>
        <source>Error activating battery calibration</source>
        <translation>Fehler bei Aktivierung der Akkukalibrierung</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="641"/>
        <source>Error deactivating battery calibration</source>
        <translation>Fehler bei Abschaltung der Akkukalibrierung</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="376"/>
        <source>Not configured</source>
        <translation>Nicht konfiguriert</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="377"/>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="378"/>
        <source>Connect Failed</source>
        <translation>Verbindung fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="379"/>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="380"/>
        <source>Associating</source>
        <translation>Verbinde</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="381"/>
        <source>Configuring</source>
        <translation>Konfiguriere</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="382"/>
        <source>Disabled</source>
        <translation>Aus</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="424"/>
        <source>Unusable</source>
        <translation>Unbenutzbar</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="426"/>
        <source>Not Good</source>
        <translation>Schlecht</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="428"/>
        <source>Okay</source>
        <translation>Okay</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="430"/>
        <source>Very good</source>
        <translation>Sehr gut</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="432"/>
        <source>Perfect</source>
        <translation>Perfekt</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="535"/>
        <source>DONE!</source>
        <translation>FERTIG!</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="545"/>
        <source>Bluetooth password:
%1</source>
        <translation>Bluetooth-Passwort:
%1</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="559"/>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="572"/>
        <source>BT Device %1 is connected</source>
        <translation>BT-Gerät %1 ist verbunden</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="584"/>
        <source>BT Device is disconnected</source>
        <translation>BT-Gerät ist getrennt</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="584"/>
        <source>BT Device %1 is disconnected</source>
        <translation>BT-Gerät %1 ist getrennt</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../main.qml" line="219"/>
        <source>Quit from Cadrix</source>
        <translation>Cadrix beenden</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="293"/>
        <location filename="../../main.qml" line="294"/>
        <source>NEW SESSION</source>
        <translation>NEUE SITZUNG</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="302"/>
        <source>Sequence</source>
        <translation>Sequenz</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="333"/>
        <source>!!Low battery!!</source>
        <translation>!!Akku schwach!!</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="623"/>
        <source>SELECT AN OPTION</source>
        <translation>OPTION WÄHLEN</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="769"/>
        <source>WAIT PLEASE (ESC to quit)</source>
        <translation>BITTE WARTEN (ESC zum Beenden)</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="769"/>
        <source>WAIT PLEASE</source>
        <translation>BITTE WARTEN</translation>
    </message>
</context>
</TS>
