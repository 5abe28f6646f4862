<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>DisplayboardOutput</name>
    <message>
        <location filename="../../menu/DisplayboardOutput.qml" line="20"/>
        <source>Settings</source>
        <translation>Impostazioni</translation>
    </message>
</context>
<context>
    <name>DisplayboardOutputForm</name>
    <message>
        <location filename="../../menu/DisplayboardOutputForm.qml" line="47"/>
        <source>TIME</source>
        <translation>TEMPO</translation>
    </message>
</context>
<context>
    <name>EventLog</name>
    <message>
        <location filename="../../classes/EventLog.cpp" line="144"/>
        <location filename="../../classes/EventLog.cpp" line="172"/>
        <source>EXPORT RUNNING</source>
        <translation>ESPORTAZIONE IN CORSO</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="156"/>
        <location filename="../../classes/EventLog.cpp" line="219"/>
        <source>DONE!</source>
        <translation>FATTO!</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="168"/>
        <source>NO DRIVE</source>
        <translation>NESSUNA UNITÀ</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="221"/>
        <source>COPY ERROR</source>
        <translation>ERRORE COPIA</translation>
    </message>
</context>
<context>
    <name>ExecuteOscillatorCalibration</name>
    <message>
        <location filename="../../menu/ExecuteOscillatorCalibration.qml" line="5"/>
        <source>Press button to start calibration</source>
        <translation>Premere il pulsante per avviare la calibrazione</translation>
    </message>
    <message>
        <location filename="../../menu/ExecuteOscillatorCalibration.qml" line="6"/>
        <source>START CALIBRATION</source>
        <translation>AVVIA CALIBRAZIONE</translation>
    </message>
    <message>
        <location filename="../../menu/ExecuteOscillatorCalibration.qml" line="7"/>
        <source>STOP CALIBRATION</source>
        <translation>FERMA CALIBRAZIONE</translation>
    </message>
</context>
<context>
    <name>Export</name>
    <message>
        <location filename="../../menu/Export.qml" line="16"/>
        <source>EXPORTING...</source>
        <translation>ESPORTAZIONE...</translation>
    </message>
    <message>
        <location filename="../../menu/Export.qml" line="17"/>
        <source>EXPORT</source>
        <translation>ESPORTA</translation>
    </message>
    <message>
        <location filename="../../menu/Export.qml" line="19"/>
        <source>DELETE</source>
        <translation>ELIMINA</translation>
    </message>
</context>
<context>
    <name>GPS</name>
    <message>
        <location filename="../../menu/GPS.qml" line="22"/>
        <source>Sync Mode</source>
        <translation>Modalità sinc.</translation>
    </message>
    <message>
        <location filename="../../menu/GPS.qml" line="22"/>
        <source>Time zone</source>
        <translation>Fuso orario</translation>
    </message>
    <message>
        <location filename="../../menu/GPS.qml" line="68"/>
        <source>None</source>
        <translation>Nessuna</translation>
    </message>
    <message>
        <location filename="../../menu/GPS.qml" line="69"/>
        <source>One Time</source>
        <translation>Una volta</translation>
    </message>
    <message>
        <location filename="../../menu/GPS.qml" line="70"/>
        <source>Continuous</source>
        <translation>Continua</translation>
    </message>
</context>
<context>
    <name>GPSSatellitesForm</name>
    <message>
        <location filename="../../menu/GPSSatellitesForm.qml" line="32"/>
        <source>Sats: </source>
        <translation>Sat: </translation>
    </message>
    <message>
        <location filename="../../menu/GPSSatellitesForm.qml" line="32"/>
        <source>Used: </source>
        <translation>Usati: </translation>
    </message>
    <message>
        <location filename="../../menu/GPSSatellitesForm.qml" line="33"/>
        <source>Avg CNO: </source>
        <translation>CNO medio: </translation>
    </message>
</context>
<context>
    <name>HandleSequence</name>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="36"/>
        <source>TIME</source>
        <translation>ORA</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="37"/>
        <location filename="../../menu/HandleSequence.qml" line="129"/>
        <source>REPETITION</source>
        <translation>RIPETIZIONE</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="38"/>
        <source>PAUSE</source>
        <translation>PAUSA</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="38"/>
        <source>RUNNING</source>
        <translation>IN CORSA</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="39"/>
        <source>EDIT REPETITION</source>
        <translation>MODIFICA RIP.</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="40"/>
        <location filename="../../menu/HandleSequence.qml" line="222"/>
        <source>GET LIST FROM</source>
        <translation>PRENDI LISTA DA</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="132"/>
        <source>NEXT START</source>
        <translation>PROSSIMA PARTENZA</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="135"/>
        <source>Current list</source>
        <translation>Lista attuale</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequence.qml" line="210"/>
        <source>Settings</source>
        <translation>Impostazioni</translation>
    </message>
</context>
<context>
    <name>HandleSequenceForm</name>
    <message>
        <location filename="../../menu/HandleSequenceForm.qml" line="92"/>
        <source>TIME</source>
        <translation>ORA</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequenceForm.qml" line="241"/>
        <source>CUSTOM</source>
        <translation>PERSONALE</translation>
    </message>
    <message>
        <location filename="../../menu/HandleSequenceForm.qml" line="275"/>
        <source>PLEASE DOWNLOAD
START LIST</source>
        <translation>SCARICARE LA
LISTA DI PARTENZA</translation>
    </message>
</context>
<context>
    <name>Import</name>
    <message>
        <location filename="../../menu/Import.qml" line="41"/>
        <source>Sequence</source>
        <translation>Sequenza</translation>
    </message>
</context>
<context>
    <name>ImportStartingListForm</name>
    <message>
        <location filename="../../menu/ImportStartingListForm.qml" line="63"/>
        <location filename="../../menu/ImportStartingListForm.qml" line="64"/>
        <source>StartingList</source>
        <translation>Lista di partenza</translation>
    </message>
</context>
<context>
    <name>LedSingleTestForm</name>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="27"/>
        <source>Red</source>
        <translation>Rosso</translation>
    </message>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="28"/>
        <source>Green</source>
        <translation>Verde</translation>
    </message>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="29"/>
        <source>Blue</source>
        <translation>Blu</translation>
    </message>
    <message>
        <location filename="../../menu/LedSingleTestForm.qml" line="30"/>
        <source>Single Driver</source>
        <translation>Singolo Driver</translation>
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
        <translation>NUOVA SESSIONE</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="22"/>
        <source>TEST SETTINGS</source>
        <translation>IMPOSTAZIONI TEST</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="33"/>
        <source>SETTINGS</source>
        <translation>IMPOSTAZIONI</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="37"/>
        <source>SYNCH</source>
        <translation>SINCRO</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="37"/>
        <source>SYNCHRONIZATION</source>
        <translation>SINCRONIZZAZIONE</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="41"/>
        <source>EXPORT LOG</source>
        <translation>ESPORTA LOG</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="45"/>
        <source>DISCONNECT BT DEVICES</source>
        <translation>DISCONNETTI DISPOSITIVI BT</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="45"/>
        <source>DISCONNECT
BT DEVICES</source>
        <translation>DISCONNETTI
DISPOSITIVI BT</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="49"/>
        <source>RESET TO DEFAULT</source>
        <translation>RIPRISTINA PREDEFINITI</translation>
    </message>
    <message>
        <location filename="../../menudata/MainMenuModel.qml" line="49"/>
        <source>RESET TO
DEFAULT</source>
        <translation>RIPRISTINA
PREDEFINITI</translation>
    </message>
</context>
<context>
    <name>MenuOscillatorCalibrationModel</name>
    <message>
        <location filename="../../menudata/MenuOscillatorCalibrationModel.qml" line="9"/>
        <location filename="../../menudata/MenuOscillatorCalibrationModel.qml" line="10"/>
        <source>Test Timing Base Calibration</source>
        <translation>Test calibrazione base tempi</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuOscillatorCalibrationModel.qml" line="14"/>
        <location filename="../../menudata/MenuOscillatorCalibrationModel.qml" line="15"/>
        <source>Execute Timing Base Calibration</source>
        <translation>Esegui calibrazione base tempi</translation>
    </message>
</context>
<context>
    <name>MenuPageForm</name>
    <message>
        <location filename="../../menu/MenuPageForm.qml" line="216"/>
        <source>Version</source>
        <translation>Versione</translation>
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
        <translation>SCI</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSequencesModel.qml" line="18"/>
        <source>UP HILL</source>
        <translation>SALITA</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSequencesModel.qml" line="22"/>
        <source>CUSTOM</source>
        <translation>PERSONALE</translation>
    </message>
</context>
<context>
    <name>MenuSettingsModel</name>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="6"/>
        <source>GENERAL
SETTINGS</source>
        <translation>IMPOSTAZIONI
GENERALI</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="6"/>
        <source>GENERAL SETTINGS</source>
        <translation>IMPOSTAZIONI GENERALI</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="10"/>
        <source>SESSION
SETTINGS</source>
        <translation>IMPOSTAZIONI
SESSIONE</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="10"/>
        <source>SESSION SETTINGS</source>
        <translation>IMPOSTAZIONI SESSIONE</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="14"/>
        <source>REPETITION
TIMES</source>
        <translation>TEMPI DI
RIPETIZIONE</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSettingsModel.qml" line="14"/>
        <source>REPETITION TIMES</source>
        <translation>TEMPI DI RIPETIZIONE</translation>
    </message>
</context>
<context>
    <name>MenuSynchroModel</name>
    <message>
        <location filename="../../menudata/MenuSynchroModel.qml" line="9"/>
        <source>Set Synchronization</source>
        <translation>Imposta sincronizzazione</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSynchroModel.qml" line="13"/>
        <source>GPS &amp; Time Zone</source>
        <translation>GPS e fuso orario</translation>
    </message>
    <message>
        <location filename="../../menudata/MenuSynchroModel.qml" line="17"/>
        <source>GPS Satellites</source>
        <translation>Satelliti GPS</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <location filename="../../forms/MessageBox.qml" line="59"/>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
</context>
<context>
    <name>RepetitionTimes</name>
    <message>
        <location filename="../../menu/RepetitionTimes.qml" line="8"/>
        <source>Repetition time 1</source>
        <translation>Tempo ripetizione 1</translation>
    </message>
    <message>
        <location filename="../../menu/RepetitionTimes.qml" line="8"/>
        <source>Repetition time 2</source>
        <translation>Tempo ripetizione 2</translation>
    </message>
    <message>
        <location filename="../../menu/RepetitionTimes.qml" line="8"/>
        <source>Repetition time 3</source>
        <translation>Tempo ripetizione 3</translation>
    </message>
    <message>
        <location filename="../../menu/RepetitionTimes.qml" line="26"/>
        <source>SETTINGS</source>
        <translation>IMPOSTAZIONI</translation>
    </message>
</context>
<context>
    <name>SemaSequence</name>
    <message>
        <location filename="../../menu/SemaSequence.qml" line="28"/>
        <source>False</source>
        <translation>Falsa</translation>
    </message>
    <message>
        <location filename="../../menu/SemaSequence.qml" line="28"/>
        <source>No False</source>
        <translation>No Falsa</translation>
    </message>
</context>
<context>
    <name>SemaSequences</name>
    <message>
        <location filename="../../menu/SemaSequences.qml" line="39"/>
        <source>Sequence</source>
        <translation>Sequenza</translation>
    </message>
</context>
<context>
    <name>SerialPathFinder</name>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="48"/>
        <source>Error color</source>
        <translation>Errore colore</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="53"/>
        <source>Error sound</source>
        <translation>Errore suono</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="49"/>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="283"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="70"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="89"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="134"/>
        <location filename="../../threads/SerialPathFinder.cpp" line="479"/>
        <source>Error sequence</source>
        <translation>Errore sequenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="95"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="150"/>
        <source>Error sequence mode</source>
        <translation>Errore modalità sequenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="101"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="153"/>
        <source>Error start time</source>
        <translation>Errore ora di partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="105"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="123"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="156"/>
        <source>Error repetition time</source>
        <translation>Errore tempo di ripetizione</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="220"/>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="237"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="113"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="117"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="147"/>
        <source>Sequence not exists</source>
        <translation>Errore sequenza non esiste</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="51"/>
        <source>Error sequence Id</source>
        <translation>Errore Id sequenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="53"/>
        <source>Error sequence name</source>
        <translation>Errore nome sequenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="61"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="159"/>
        <source>Error starting list</source>
        <translation>Errore lista di partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="63"/>
        <source>Error starting list Id</source>
        <translation>Errore id lista di partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="65"/>
        <source>Error starting list name</source>
        <translation>Errore nome lista di partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="238"/>
        <source>Starting list not exists</source>
        <translation>Lista di partenza non esiste</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="33"/>
        <source>Error language</source>
        <translation>Errore lingua</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="35"/>
        <source>Error date format</source>
        <translation>Errore formato data</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="37"/>
        <source>Error time format</source>
        <translation>Errore formato ora</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="39"/>
        <source>Error visualization mode</source>
        <translation>Errore modalità di visualizzazione</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="41"/>
        <source>Error time color</source>
        <translation>Errore colore tempo</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="47"/>
        <source>Error off mode</source>
        <translation>Errore modalità spento</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="168"/>
        <source>Error to set GPS mode because Tembra is enabled</source>
        <translation>Errore impostazione modalita GPS perchè Tembra è abilitato</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="194"/>
        <source>Error wifi SSID</source>
        <translation>Errore SSID Wifi</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="94"/>
        <source>Error high contrast</source>
        <translation>Errore alto contrasto</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="96"/>
        <source>Error tap handler</source>
        <translation>Errore tocco</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="98"/>
        <source>Error show time of day</source>
        <translation>Errore mostra ora del giorno</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="100"/>
        <source>Error check false start</source>
        <translation>Errore controllo falsa partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="102"/>
        <source>Error generate start</source>
        <translation>Errore genera partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="105"/>
        <source>Error skip out of window</source>
        <translation>Errore salta fuori finestra</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="107"/>
        <source>Error restart with next minute</source>
        <translation>Errore riavvio al minuto successivo</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="109"/>
        <source>Error false start delay</source>
        <translation>Errore ritardo falsa partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="111"/>
        <source>Error sound volume</source>
        <translation>Errore volume</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="113"/>
        <source>Error displayboard mode</source>
        <translation>Errore modalità tabellone</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="115"/>
        <source>Error power save time</source>
        <translation>Errore tempo risparmio energetico</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="117"/>
        <source>Error brightness mode</source>
        <translation>Errore modalità luminosità</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="119"/>
        <source>Error brightness</source>
        <translation>Errore luminosità</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="183"/>
        <source>Error wifi password</source>
        <translation>Errore password Wifi</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="184"/>
        <source>Error address</source>
        <translation>Errore indirizzo</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="185"/>
        <source>Error net mask</source>
        <translation>Errore maschera di rete</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="186"/>
        <source>Error network mode</source>
        <translation>Errore modalità rete</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="187"/>
        <source>Error GPS sync mode</source>
        <translation>Errore modalità sincronizzazione GPS</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="188"/>
        <source>Error time zone shift</source>
        <translation>Errore fuso orario</translation>
    </message>
    <message>
        <source>Error settings</source>
        <translation>Errore impostazioni</translation>
    </message>
    <message>
        <source>Error calibration</source>
        <translation>Errore calibrazione</translation>
    </message>
</context>
<context>
    <name>SetDate</name>
    <message>
        <location filename="../../customcontrols/SetDate.qml" line="40"/>
        <location filename="../../customcontrols/SetDate.qml" line="49"/>
        <source>Month</source>
        <translation>Mese</translation>
    </message>
    <message>
        <location filename="../../customcontrols/SetDate.qml" line="40"/>
        <location filename="../../customcontrols/SetDate.qml" line="49"/>
        <source>Day</source>
        <translation>Giorno</translation>
    </message>
    <message>
        <location filename="../../customcontrols/SetDate.qml" line="58"/>
        <source>Year</source>
        <translation>Anno</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <location filename="../../menu/Settings.qml" line="21"/>
        <source>IP Addr.: </source>
        <translation>Indir. IP: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="22"/>
        <source>Mask: </source>
        <translation>Maschera: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="23"/>
        <source>Mode: </source>
        <translation>Modo: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="37"/>
        <source>Language</source>
        <translation>Lingua</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="41"/>
        <source>Displayboard Mode</source>
        <translation>Modalità tabellone</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="42"/>
        <source>Countdown</source>
        <translation>Conto alla rovescia</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="43"/>
        <source>Displayboard</source>
        <translation>Tabellone</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="44"/>
        <source>Date format</source>
        <translation>Formato data</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="45"/>
        <source>DD/MM/YYYY</source>
        <translation>GG/MM/AAAA</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="46"/>
        <source>MM/DD/YYYY</source>
        <translation>MM/GG/AAAA</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="47"/>
        <source>Time format</source>
        <translation>Formato ora</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="50"/>
        <source>Time Color</source>
        <translation>Colore tempo</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="51"/>
        <source>Red</source>
        <translation>Rosso</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="52"/>
        <source>Green</source>
        <translation>Verde</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="53"/>
        <source>Blue</source>
        <translation>Blu</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="54"/>
        <source>Brightness Mode</source>
        <translation>Modalità luminosità</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="55"/>
        <location filename="../../menu/Settings.qml" line="84"/>
        <source>Manual</source>
        <translation>Manuale</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="56"/>
        <location filename="../../menu/Settings.qml" line="85"/>
        <source>Auto</source>
        <translation>Automatico</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="58"/>
        <source>Brightness</source>
        <translation>Luminosità</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="60"/>
        <source>Power save</source>
        <translation>Risparmio energetico</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="61"/>
        <source>Never</source>
        <translation>Mai</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="61"/>
        <source>1 Minute</source>
        <translation>1 minuto</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="62"/>
        <source>2 Minutes</source>
        <translation>2 minuti</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="62"/>
        <source>5 Minutes</source>
        <translation>5 minuti</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="63"/>
        <source>10 Minutes</source>
        <translation>10 minuti</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="63"/>
        <source>30 Minutes</source>
        <translation>30 minuti</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="64"/>
        <source>High contrast</source>
        <translation>Alto contrasto</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="65"/>
        <source>Touch point</source>
        <translation>Punto di tocco</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="66"/>
        <source>LAN</source>
        <translation>LAN</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="67"/>
        <source>WiFi</source>
        <translation>WiFi</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="68"/>
        <source>Bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="69"/>
        <source>Connected device: </source>
        <translation>Dispositivo connesso: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="79"/>
        <source>Mode %1</source>
        <translation>Modo %1</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="80"/>
        <source>Visualization mode</source>
        <translation>Modalità visualizzazione</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="81"/>
        <source>Loudspeaker volume</source>
        <translation>Volume altoparlante</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="83"/>
        <source>Sequence mode</source>
        <translation>Modalità sequenza</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="86"/>
        <source>Auto Start</source>
        <translation>Partenza automatica</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="87"/>
        <source>Show time of day during sequence</source>
        <translation>Mostra ora durante la sequenza</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="88"/>
        <source>Advise false start</source>
        <translation>Segnala falsa partenza</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="89"/>
        <source>Auto create start</source>
        <translation>Crea partenza automatica</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="90"/>
        <source>Skip event if light is off</source>
        <translation>Ignora evento a semaforo spento</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="91"/>
        <source>Restart on next full minute</source>
        <translation>Riparti al minuto successivo</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="92"/>
        <source>Visual. with disabled seq.</source>
        <translation>Visual. con seq. disattiva</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="93"/>
        <source>All off</source>
        <translation>Tutto spento</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="94"/>
        <source>Only red</source>
        <translation>Solo rosso</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="95"/>
        <source>Blinking red</source>
        <translation>Rosso lampeggiante</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="96"/>
        <source>All on</source>
        <translation>Tutto acceso</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="97"/>
        <source>Delay show false start</source>
        <translation>Ritardo falsa partenza</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="109"/>
        <source>NO SETTINGS
AVAILABLE</source>
        <translation>NESSUNA IMPOSTAZIONE
DISPONIBILE</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="116"/>
        <source>SETTINGS</source>
        <translation>IMPOSTAZIONI</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <location filename="../../menu/SettingsPage.qml" line="83"/>
        <source>Yes</source>
        <translation>Sì</translation>
    </message>
    <message>
        <location filename="../../menu/SettingsPage.qml" line="84"/>
        <source>No</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>SplashWindow</name>
    <message>
        <location filename="../../forms/SplashWindow.qml" line="32"/>
        <source>Version</source>
        <translation>Versione</translation>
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
        <translation>ON</translation>
    </message>
    <message>
        <location filename="../../customcontrols/SwitchItem.qml" line="10"/>
        <source>OFF</source>
        <translation>OFF</translation>
    </message>
</context>
<context>
    <name>Synchro</name>
    <message>
        <location filename="../../menu/Synchro.qml" line="19"/>
        <source>TIME</source>
        <translation>ORA</translation>
    </message>
    <message>
        <location filename="../../menu/Synchro.qml" line="19"/>
        <source>DATE</source>
        <translation>DATA</translation>
    </message>
    <message>
        <location filename="../../menu/Synchro.qml" line="25"/>
        <source>SYNCHRONIZATION
DONE!</source>
        <translation>SINCRONIZZAZIONE
ESEGUITA!</translation>
    </message>
    <message>
        <location filename="../../menu/Synchro.qml" line="26"/>
        <source>ERROR TO
SYNCHRONIZE!</source>
        <translation>ERRORE DI
SINCRONIZZAZIONE!</translation>
    </message>
    <message>
        <location filename="../../menu/Synchro.qml" line="27"/>
        <source>WAIT START</source>
        <translation>ATTESA START</translation>
    </message>
</context>
<context>
    <name>TestOscillatorCalibration</name>
    <message>
        <location filename="../../menu/TestOscillatorCalibration.qml" line="5"/>
        <source>Press button to start the test</source>
        <translation>Premere il pulsante per avviare il test</translation>
    </message>
    <message>
        <location filename="../../menu/TestOscillatorCalibration.qml" line="6"/>
        <source>START TEST</source>
        <translation>AVVIA TEST</translation>
    </message>
    <message>
        <location filename="../../menu/TestOscillatorCalibration.qml" line="7"/>
        <source>STOP TEST</source>
        <translation>FERMA TEST</translation>
    </message>
</context>
<context>
    <name>TestSettings</name>
    <message>
        <location filename="../../menu/TestSettings.qml" line="14"/>
        <source>Recovery mode</source>
        <translation>Modalità Recovery</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="16"/>
        <source>Single LED test</source>
        <translation>Test singolo LED</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="18"/>
        <source>Continuous LED test</source>
        <translation>Test LED continuo</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="20"/>
        <source>Battery calibration</source>
        <translation>Calibrazione batterie</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="22"/>
        <source>Oscillator Calibration</source>
        <translation>Calibrazione oscillatore</translation>
    </message>
    <message>
        <location filename="../../menu/TestSettings.qml" line="29"/>
        <source>TEST SETTINGS</source>
        <translation>IMPOSTAZIONI TEST</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Application</name>
    <message>
        <location filename="../../application/Application.cpp" line="716"/>
        <source>Reset to default</source>
        <translation>Ripristina predefiniti</translation>
    </message>
    <message>
        <location filename="../../application/Application.cpp" line="755"/>
        <source>DONE!</source>
        <translation>FATTO!</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::DateTime</name>
    <message>
        <location filename="../../utilities/DateTime.cpp" line="535"/>
        <source>Days</source>
        <translation>Giorni</translation>
    </message>
    <message>
        <location filename="../../utilities/DateTime.cpp" line="535"/>
        <source>Day</source>
        <translation>Giorno</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::FileSystemProxyModel</name>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="230"/>
        <source>Cadrix Configurations Folder</source>
        <translation>Cartella configurazioni Cadrix</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="232"/>
        <source>USB Flash Drive</source>
        <translation>Memoria USB Esterna</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::GPS</name>
    <message>
        <location filename="../../utilities/GPS.cpp" line="131"/>
        <location filename="../../utilities/GPS.cpp" line="451"/>
        <location filename="../../utilities/GPS.cpp" line="580"/>
        <source>Disabled</source>
        <translation>Disabilitato</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="589"/>
        <source>Waiting for GPS signal</source>
        <translation>In attesa del segnale GPS</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="603"/>
        <source>Synchronized</source>
        <translation>Sincronizzato</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="619"/>
        <location filename="../../utilities/GPS.cpp" line="647"/>
        <source>Test not started, waiting for GPS signal</source>
        <translation>Test non avviato, in attesa del segnale GPS</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="622"/>
        <source>Test started, please wait</source>
        <translation>Test avviato, attendere prego</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="625"/>
        <source>Test done</source>
        <translation>Test eseguito</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="634"/>
        <source>The system needs calibration</source>
        <translation>Il sistema necessita di calibrazione</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="634"/>
        <location filename="../../utilities/GPS.cpp" line="663"/>
        <source>The system is calibrated</source>
        <translation>Il sistema è calibrato</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="640"/>
        <location filename="../../utilities/GPS.cpp" line="668"/>
        <source>Error</source>
        <translation>Errore</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="650"/>
        <source>System calibration warm up, please wait</source>
        <translation>Calibrazione sistema: riscaldamento, attendere prego</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="653"/>
        <source>System calibration, please wait</source>
        <translation>Calibrazione sistema, attendere prego</translation>
    </message>
    <message>
        <source>the request to the timing unit failed</source>
        <translation>la richiesta all&apos;unità di cronometraggio non è riuscita</translation>
    </message>
    <message>
        <source>too many requests are waiting</source>
        <translation>troppe richieste in attesa</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::MsgBox</name>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="90"/>
        <source>Yes</source>
        <translation>Sì</translation>
    </message>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="90"/>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="91"/>
        <source>Are you sure?</source>
        <translation>Sei sicuro?</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Sema</name>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="106"/>
        <source>Error to get name</source>
        <translation>Errore recupero nome</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="108"/>
        <source>Error to get id</source>
        <translation>Errore recupero id</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="110"/>
        <source>Error to get starting list</source>
        <translation>Errore recupero lista di partenza</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="112"/>
        <source>Error to set bib number</source>
        <translation>Errore impostazione pettorale</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="114"/>
        <source>Error to set time</source>
        <translation>Errore impostazione tempo</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="116"/>
        <source>Error to set date</source>
        <translation>Errore impostazione data</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="74"/>
        <source>Repetition time is not valid
The minimum time is %1</source>
        <translation>Tempo di ripetizione non valido
Il tempo minimo è %1</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="127"/>
        <source>Please insert start time and repetition time</source>
        <translation>Prego inserire l&apos;ora di partenza ed il tempo di ripetizione</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="381"/>
        <source>The date is earlier than the current date</source>
        <translation>La data è precedente alla data attuale</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="446"/>
        <source>Next start</source>
        <translation>Prossima partenza</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="101"/>
        <source>ALPINE SKI</source>
        <translation>SCI ALPINO</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="102"/>
        <source>NORDIK SKI</source>
        <translation>SCI NORDICO</translation>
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
        <translation>SALITA NO COUNTDOWN</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="106"/>
        <source>UP HILL COUNTDOWN</source>
        <translation>SALITA COUNTDOWN</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="123"/>
        <source>Off</source>
        <translation>Spento</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="124"/>
        <source>Red</source>
        <translation>Rosso</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="125"/>
        <source>Yellow</source>
        <translation>Giallo</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="126"/>
        <source>Green</source>
        <translation>Verde</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="127"/>
        <source>Pixel</source>
        <translation>Pixel</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="128"/>
        <source>Yellow Pixel</source>
        <translation>Pixel Giallo</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="136"/>
        <source>Silent</source>
        <translation>Silenzioso</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="137"/>
        <source>Bip</source>
        <translation>Bip</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="138"/>
        <source>Boop</source>
        <translation>Boop</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="139"/>
        <source>Long Bip</source>
        <translation>Bip Lungo</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaSequences.cpp" line="140"/>
        <source>Long Boop</source>
        <translation>Boop Lungo</translation>
    </message>
    <message>
        <location filename="../../libraries/spreadsheet/StartingListSheet.h" line="50"/>
        <source>Starting list ends at row %1, later rows hold bib numbers</source>
        <translation>La lista di partenza termina alla riga %1, le righe successive contengono pettorali</translation>
    </message>
    <message>
        <source>Row %1</source>
        <translation>Riga %1</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Serial</name>
    <message>
        <location filename="../../libraries/Serial.cpp" line="546"/>
        <source>%1 Connected</source>
        <translation>%1 Connesso</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="552"/>
        <source>%1 Disconnected</source>
        <translation>%1 Disconnesso</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="512"/>
        <source>Huawei modem connected</source>
        <translation>Huawei modem connesso</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="538"/>
        <source>Huawei modem disconnected</source>
        <translation>Huawei modem disconnesso</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::SystemHw</name>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="51"/>
        <source>Wait until Cadrix will shutdown</source>
        <translation>Attendere lo spegnimento di Cadrix</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="52"/>
        <source>Battery is in calibration
Please don&apos;t remove the power supply</source>
        <translation>Le batterie sono in calibrazione
Prego non rimuovere l&apos;alimentazione</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="568"/>
        <source>Battery calibration is finished</source>
        <translation>La calibrazione batterie è finita</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="571"/>
        <source>Battery calibration aborted: Temperature ouf of range</source>
        <translation>Calibrazione batterie fallita: Temperatura oltre il limite</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="574"/>
        <source>Battery calibration aborted: charger connected</source>
        <translation>Calibrazione batterie fallita: Connesso carica batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="577"/>
        <source>Battery calibration aborted: charger disconnected</source>
        <translation>Calibrazione batterie fallita: Disonnesso carica batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="599"/>
        <source>Please disconnect power supply
to start calibration</source>
        <translation>Prego disconnettere l&apos;alimentazione
per iniziare la calibrazione</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="607"/>
        <source>Activate battery calibration</source>
        <translation>Attivare la calibrazione batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="629"/>
        <source>Error activating battery calibration</source>
        <translation>Errore attivazione calibrazione batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="647"/>
        <source>Error deactivating battery calibration</source>
        <translation>Errore disattivazione calibrazione batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="363"/>
        <source>Not configured</source>
        <translation>Non configurato</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="364"/>
        <source>Disconnected</source>
        <translation>Disconnesso</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="365"/>
        <source>Connect Failed</source>
        <translation>Connessione fallita</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="366"/>
        <source>Connected</source>
        <translation>Connesso</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="367"/>
        <source>Associating</source>
        <translation>Associato</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="368"/>
        <source>Configuring</source>
        <translation>In configurazione</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="369"/>
        <source>Disabled</source>
        <translation>Disabilitato</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="411"/>
        <source>Unusable</source>
        <translation>Inutilizzabile</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="413"/>
        <source>Not Good</source>
        <translation>Non buona</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="415"/>
        <source>Okay</source>
        <translation>Okay</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="417"/>
        <source>Very good</source>
        <translation>Molto buona</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="419"/>
        <source>Perfect</source>
        <translation>Perfetta</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="522"/>
        <source>DONE!</source>
        <translation>FATTO!</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="532"/>
        <source>Bluetooth password:
%1</source>
        <translation>Password Bluetooth:
%1</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="546"/>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="559"/>
        <source>BT Device %1 is connected</source>
        <translation>Disp. BT %1 è connesso</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="571"/>
        <source>BT Device is disconnected</source>
        <translation>Disp. BT è disconnesso</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="571"/>
        <source>BT Device %1 is disconnected</source>
        <translation>Disp. BT %1 è disconnesso</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../main.qml" line="193"/>
        <source>Quit from Cadrix</source>
        <translation>Uscire da Cadrix</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="267"/>
        <location filename="../../main.qml" line="268"/>
        <source>NEW SESSION</source>
        <translation>NUOVA SESSIONE</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="276"/>
        <source>Sequence</source>
        <translation>Sequenza</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="307"/>
        <source>!!Low battery!!</source>
        <translation>!!Batteria scarica!!</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="597"/>
        <source>SELECT AN OPTION</source>
        <translation>SELEZIONA UN&apos;OPZIONE</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="743"/>
        <source>WAIT PLEASE (ESC to quit)</source>
        <translation>ATTENDERE (ESC per uscire)</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="743"/>
        <source>WAIT PLEASE</source>
        <translation>ATTENDERE</translation>
    </message>
</context>
</TS>
