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
        <location filename="../../classes/EventLog.cpp" line="151"/>
        <location filename="../../classes/EventLog.cpp" line="179"/>
        <source>EXPORT RUNNING</source>
        <translation>ESPORTAZIONE IN CORSO</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="163"/>
        <location filename="../../classes/EventLog.cpp" line="226"/>
        <source>DONE!</source>
        <translation>FATTO!</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="175"/>
        <source>NO DRIVE</source>
        <translation>NESSUNA UNITÀ</translation>
    </message>
    <message>
        <location filename="../../classes/EventLog.cpp" line="228"/>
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
        <location filename="../../menu/ImportStartingListForm.qml" line="64"/>
        <location filename="../../menu/ImportStartingListForm.qml" line="65"/>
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
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="140"/>
        <source>Error color</source>
        <translation>Errore colore</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="156"/>
        <source>Error sound</source>
        <translation>Errore suono</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="75"/>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="338"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="188"/>
        <location filename="../../threads/SerialPathFinder.cpp" line="584"/>
        <source>Error sequence</source>
        <translation>Errore sequenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="191"/>
        <source>Error sequence mode</source>
        <translation>Errore modalità sequenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="167"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="194"/>
        <source>Error start time</source>
        <translation>Errore ora di partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="197"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="344"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="359"/>
        <source>Error repetition time</source>
        <translation>Errore tempo di ripetizione</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="258"/>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="274"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="185"/>
        <source>Sequence not exists</source>
        <translation>Errore sequenza non esiste</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="77"/>
        <source>Error sequence Id</source>
        <translation>Errore Id sequenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="79"/>
        <source>Error sequence name</source>
        <translation>Errore nome sequenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="88"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="96"/>
        <location filename="../../threads/RemoteStartLightCommands.cpp" line="200"/>
        <source>Error starting list</source>
        <translation>Errore lista di partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="90"/>
        <source>Error starting list Id</source>
        <translation>Errore id lista di partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="92"/>
        <source>Error starting list name</source>
        <translation>Errore nome lista di partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteDocumentCommands.cpp" line="275"/>
        <source>Starting list not exists</source>
        <translation>Lista di partenza non esiste</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="84"/>
        <source>Error language</source>
        <translation>Errore lingua</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="86"/>
        <source>Error date format</source>
        <translation>Errore formato data</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="88"/>
        <source>Error time format</source>
        <translation>Errore formato ora</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="90"/>
        <source>Error visualization mode</source>
        <translation>Errore modalità di visualizzazione</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="93"/>
        <source>Error time color</source>
        <translation>Errore colore tempo</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="104"/>
        <source>Error off mode</source>
        <translation>Errore modalità spento</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="206"/>
        <source>Error to set GPS mode because Tembra is enabled</source>
        <translation>Errore impostazione modalita GPS perchè Tembra è abilitato</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="199"/>
        <source>Error wifi SSID</source>
        <translation>Errore SSID Wifi</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="95"/>
        <source>Error high contrast</source>
        <translation>Errore alto contrasto</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="97"/>
        <source>Error tap handler</source>
        <translation>Errore tocco</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="99"/>
        <source>Error show time of day</source>
        <translation>Errore mostra ora del giorno</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="101"/>
        <source>Error check false start</source>
        <translation>Errore controllo falsa partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="103"/>
        <source>Error generate start</source>
        <translation>Errore genera partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="106"/>
        <source>Error skip out of window</source>
        <translation>Errore salta fuori finestra</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="108"/>
        <source>Error restart with next minute</source>
        <translation>Errore riavvio al minuto successivo</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="110"/>
        <source>Error false start delay</source>
        <translation>Errore ritardo falsa partenza</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="112"/>
        <source>Error sound volume</source>
        <translation>Errore volume</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="114"/>
        <source>Error displayboard mode</source>
        <translation>Errore modalità tabellone</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="116"/>
        <source>Error power save time</source>
        <translation>Errore tempo risparmio energetico</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="118"/>
        <source>Error brightness mode</source>
        <translation>Errore modalità luminosità</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="120"/>
        <source>Error brightness</source>
        <translation>Errore luminosità</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="200"/>
        <source>Error wifi password</source>
        <translation>Errore password Wifi</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="201"/>
        <source>Error address</source>
        <translation>Errore indirizzo</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="202"/>
        <source>Error net mask</source>
        <translation>Errore maschera di rete</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="203"/>
        <source>Error network mode</source>
        <translation>Errore modalità rete</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="204"/>
        <source>Error GPS sync mode</source>
        <translation>Errore modalità sincronizzazione GPS</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="205"/>
        <source>Error time zone shift</source>
        <translation>Errore fuso orario</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="135"/>
        <source>Error settings</source>
        <translation>Errore impostazioni</translation>
    </message>
    <message>
        <location filename="../../threads/RemoteSettingsCommands.cpp" line="366"/>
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
        <location filename="../../application/Application.cpp" line="775"/>
        <source>Reset to default</source>
        <translation>Ripristina predefiniti</translation>
    </message>
    <message>
        <location filename="../../application/Application.cpp" line="814"/>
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
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="484"/>
        <source>Cadrix Configurations Folder</source>
        <translation>Cartella configurazioni Cadrix</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="486"/>
        <source>USB Flash Drive</source>
        <translation>Memoria USB Esterna</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::GPS</name>
    <message>
        <location filename="../../utilities/GPS.cpp" line="127"/>
        <location filename="../../utilities/GPS.cpp" line="455"/>
        <location filename="../../utilities/GPS.cpp" line="584"/>
        <source>Disabled</source>
        <translation>Disabilitato</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="593"/>
        <source>Waiting for GPS signal</source>
        <translation>In attesa del segnale GPS</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="607"/>
        <source>Synchronized</source>
        <translation>Sincronizzato</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="623"/>
        <location filename="../../utilities/GPS.cpp" line="651"/>
        <source>Test not started, waiting for GPS signal</source>
        <translation>Test non avviato, in attesa del segnale GPS</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="626"/>
        <source>Test started, please wait</source>
        <translation>Test avviato, attendere prego</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="629"/>
        <source>Test done</source>
        <translation>Test eseguito</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="638"/>
        <source>The system needs calibration</source>
        <translation>Il sistema necessita di calibrazione</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="638"/>
        <location filename="../../utilities/GPS.cpp" line="667"/>
        <source>The system is calibrated</source>
        <translation>Il sistema è calibrato</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="644"/>
        <location filename="../../utilities/GPS.cpp" line="672"/>
        <location filename="../../utilities/GPS.cpp" line="773"/>
        <location filename="../../utilities/GPS.cpp" line="788"/>
        <source>Error</source>
        <translation>Errore</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="654"/>
        <source>System calibration warm up, please wait</source>
        <translation>Calibrazione sistema: riscaldamento, attendere prego</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="657"/>
        <source>System calibration, please wait</source>
        <translation>Calibrazione sistema, attendere prego</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="774"/>
        <source>the request to the timing unit failed</source>
        <translation>la richiesta all&apos;unità di cronometraggio non è riuscita</translation>
    </message>
    <message>
        <location filename="../../utilities/GPS.cpp" line="788"/>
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
        <location filename="../../utilities/DocumentParsers.cpp" line="174"/>
        <source>Error to get name</source>
        <translation>Errore recupero nome</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="176"/>
        <source>Error to get id</source>
        <translation>Errore recupero id</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="178"/>
        <source>Error to get starting list</source>
        <translation>Errore recupero lista di partenza</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="180"/>
        <source>Error to set bib number</source>
        <translation>Errore impostazione pettorale</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="182"/>
        <source>Error to set time</source>
        <translation>Errore impostazione tempo</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="184"/>
        <source>Error to set date</source>
        <translation>Errore impostazione data</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="79"/>
        <source>Repetition time is not valid
The minimum time is %1</source>
        <translation>Tempo di ripetizione non valido
Il tempo minimo è %1</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="132"/>
        <source>Please insert start time and repetition time</source>
        <translation>Prego inserire l&apos;ora di partenza ed il tempo di ripetizione</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="389"/>
        <source>The date is earlier than the current date</source>
        <translation>La data è precedente alla data attuale</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaRunControl.cpp" line="473"/>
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
        <location filename="../../libraries/spreadsheet/StartingListSheet.h" line="54"/>
        <source>Starting list ends at row %1, later rows hold bib numbers</source>
        <translation>La lista di partenza termina alla riga %1, le righe successive contengono pettorali</translation>
    </message>
    <message>
        <location filename="../../libraries/spreadsheet/StartingListSheet.h" line="59"/>
        <source>a formula without a saved result in row %1: open and save the file once</source>
        <translation>una formula senza risultato salvato nella riga %1: aprire e salvare il file una volta</translation>
    </message>
    <message>
        <location filename="../../utilities/SemaDocuments.cpp" line="250"/>
        <source>Row %1</source>
        <translation>Riga %1</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="692"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="693"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="694"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="695"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="696"/>
        <source>the file cannot be read from the drive: copy it again</source>
        <translation>il file non si può leggere dall&apos;unità: copiarlo di nuovo</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="697"/>
        <source>the file is larger than 16 MiB: keep only the starting list in it</source>
        <translation>il file supera 16 MiB: lasciarvi solo la lista di partenza</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="698"/>
        <source>the file is larger than 4 MiB: keep only the starting list in it</source>
        <translation>il file supera 4 MiB: lasciarvi solo la lista di partenza</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="699"/>
        <source>the file is protected by a password: save it without one</source>
        <translation>il file è protetto da password: salvarlo senza password</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="700"/>
        <source>this .xls is older than Excel 5.0: save it as .xlsx</source>
        <translation>questo file .xls è anteriore a Excel 5.0: salvarlo come .xlsx</translation>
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
        <translation>il primo foglio contiene più di una lista di partenza: lasciarvi solo la lista</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="708"/>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="709"/>
        <source>the book has no sheet of cells: put the starting list on the first sheet</source>
        <translation>la cartella di lavoro non ha fogli di celle: mettere la lista di partenza nel primo foglio</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="710"/>
        <source>the first sheet is empty: put the starting list on the first sheet</source>
        <translation>il primo foglio è vuoto: mettere la lista di partenza nel primo foglio</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="711"/>
        <source>the first sheet holds a chart and no list: put the starting list on the first sheet</source>
        <translation>il primo foglio contiene un grafico e nessuna lista: mettere la lista di partenza nel primo foglio</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="724"/>
        <source>this .xls holds something this reader cannot read: save it as .xlsx</source>
        <translation>questo file .xls contiene elementi che qui non si possono leggere: salvarlo come .xlsx</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="727"/>
        <source>this .xlsx holds something this reader cannot read: open it and save it again</source>
        <translation>questo file .xlsx contiene elementi che qui non si possono leggere: aprirlo e salvarlo di nuovo</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="730"/>
        <source>CSV is not read: save it as .xlsx or .xls</source>
        <translation>il formato CSV non viene letto: salvare il file come .xlsx o .xls</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="736"/>
        <source>the file is no JSON document (%1): save the starting list again</source>
        <translation>il file non è un documento JSON (%1): salvare di nuovo la lista di partenza</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="738"/>
        <source>the file holds no StartingListName or StartingListId: it is no starting list</source>
        <translation>il file non contiene né StartingListName né StartingListId: non è una lista di partenza</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Serial</name>
    <message>
        <location filename="../../libraries/Serial.cpp" line="676"/>
        <source>%1 Connected</source>
        <translation>%1 Connesso</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="682"/>
        <source>%1 Disconnected</source>
        <translation>%1 Disconnesso</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="637"/>
        <source>Huawei modem connected</source>
        <translation>Huawei modem connesso</translation>
    </message>
    <message>
        <location filename="../../libraries/Serial.cpp" line="668"/>
        <source>Huawei modem disconnected</source>
        <translation>Huawei modem disconnesso</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::SystemHw</name>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="52"/>
        <source>Wait until Cadrix will shutdown</source>
        <translation>Attendere lo spegnimento di Cadrix</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="53"/>
        <source>Battery is in calibration
Please don&apos;t remove the power supply</source>
        <translation>Le batterie sono in calibrazione
Prego non rimuovere l&apos;alimentazione</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="562"/>
        <source>Battery calibration is finished</source>
        <translation>La calibrazione batterie è finita</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="565"/>
        <source>Battery calibration aborted: Temperature ouf of range</source>
        <translation>Calibrazione batterie fallita: Temperatura oltre il limite</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="568"/>
        <source>Battery calibration aborted: charger connected</source>
        <translation>Calibrazione batterie fallita: Connesso carica batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="571"/>
        <source>Battery calibration aborted: charger disconnected</source>
        <translation>Calibrazione batterie fallita: Disonnesso carica batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="593"/>
        <source>Please disconnect power supply
to start calibration</source>
        <translation>Prego disconnettere l&apos;alimentazione
per iniziare la calibrazione</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="601"/>
        <source>Activate battery calibration</source>
        <translation>Attivare la calibrazione batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="623"/>
        <source>Error activating battery calibration</source>
        <translation>Errore attivazione calibrazione batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHw.cpp" line="641"/>
        <source>Error deactivating battery calibration</source>
        <translation>Errore disattivazione calibrazione batterie</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="376"/>
        <source>Not configured</source>
        <translation>Non configurato</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="377"/>
        <source>Disconnected</source>
        <translation>Disconnesso</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="378"/>
        <source>Connect Failed</source>
        <translation>Connessione fallita</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="379"/>
        <source>Connected</source>
        <translation>Connesso</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="380"/>
        <source>Associating</source>
        <translation>Associato</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="381"/>
        <source>Configuring</source>
        <translation>In configurazione</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="382"/>
        <source>Disabled</source>
        <translation>Disabilitato</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="424"/>
        <source>Unusable</source>
        <translation>Inutilizzabile</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="426"/>
        <source>Not Good</source>
        <translation>Non buona</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="428"/>
        <source>Okay</source>
        <translation>Okay</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="430"/>
        <source>Very good</source>
        <translation>Molto buona</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="432"/>
        <source>Perfect</source>
        <translation>Perfetta</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="535"/>
        <source>DONE!</source>
        <translation>FATTO!</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="545"/>
        <source>Bluetooth password:
%1</source>
        <translation>Password Bluetooth:
%1</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="559"/>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="572"/>
        <source>BT Device %1 is connected</source>
        <translation>Disp. BT %1 è connesso</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="584"/>
        <source>BT Device is disconnected</source>
        <translation>Disp. BT è disconnesso</translation>
    </message>
    <message>
        <location filename="../../utilities/SystemHwNetwork.cpp" line="584"/>
        <source>BT Device %1 is disconnected</source>
        <translation>Disp. BT %1 è disconnesso</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../main.qml" line="219"/>
        <source>Quit from Cadrix</source>
        <translation>Uscire da Cadrix</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="293"/>
        <location filename="../../main.qml" line="294"/>
        <source>NEW SESSION</source>
        <translation>NUOVA SESSIONE</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="302"/>
        <source>Sequence</source>
        <translation>Sequenza</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="333"/>
        <source>!!Low battery!!</source>
        <translation>!!Batteria scarica!!</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="623"/>
        <source>SELECT AN OPTION</source>
        <translation>SELEZIONA UN&apos;OPZIONE</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="769"/>
        <source>WAIT PLEASE (ESC to quit)</source>
        <translation>ATTENDERE (ESC per uscire)</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="769"/>
        <source>WAIT PLEASE</source>
        <translation>ATTENDERE</translation>
    </message>
</context>
</TS>
