<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>Export</name>
    <message>
        <location filename="../../menu/Export.qml" line="16"/>
        <source>EXPORT</source>
        <translation>ESPORTA</translation>
    </message>
    <message>
        <location filename="../../menu/Export.qml" line="17"/>
        <source>DELETE</source>
        <translation>ELIMINA</translation>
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
    <name>MenuPageForm</name>
    <message>
        <location filename="../../menu/MenuPageForm.qml" line="217"/>
        <source>Version</source>
        <translation>Versione</translation>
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
    <name>MessageBox</name>
    <message>
        <location filename="../../forms/MessageBox.qml" line="59"/>
        <source>Cancel</source>
        <translation>Annulla</translation>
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
        <location filename="../../menu/Settings.qml" line="19"/>
        <source>IP Addr.: </source>
        <translation>Indir. IP: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="20"/>
        <source>Mask: </source>
        <translation>Maschera: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="21"/>
        <source>Mode: </source>
        <translation>Modo: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="26"/>
        <source>Language</source>
        <translation>Lingua</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="30"/>
        <source>Displayboard Mode</source>
        <translation>Modalità tabellone</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="31"/>
        <source>Countdown</source>
        <translation>Conto alla rovescia</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="32"/>
        <source>Displayboard</source>
        <translation>Tabellone</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="33"/>
        <source>Date format</source>
        <translation>Formato data</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="34"/>
        <source>DD/MM/YYYY</source>
        <translation>GG/MM/AAAA</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="35"/>
        <source>MM/DD/YYYY</source>
        <translation>MM/GG/AAAA</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="36"/>
        <source>Time format</source>
        <translation>Formato ora</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="39"/>
        <source>Time Color</source>
        <translation>Colore tempo</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="40"/>
        <source>Red</source>
        <translation>Rosso</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="41"/>
        <source>Green</source>
        <translation>Verde</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="42"/>
        <source>Blue</source>
        <translation>Blu</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="43"/>
        <source>Brightness Mode</source>
        <translation>Modalità luminosità</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="44"/>
        <location filename="../../menu/Settings.qml" line="73"/>
        <source>Manual</source>
        <translation>Manuale</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="45"/>
        <location filename="../../menu/Settings.qml" line="74"/>
        <source>Auto</source>
        <translation>Automatico</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="47"/>
        <source>Brightness</source>
        <translation>Luminosità</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="49"/>
        <source>Power save</source>
        <translation>Risparmio energetico</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="50"/>
        <source>Never</source>
        <translation>Mai</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="50"/>
        <source>1 Minute</source>
        <translation>1 minuto</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="51"/>
        <source>2 Minutes</source>
        <translation>2 minuti</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="51"/>
        <source>5 Minutes</source>
        <translation>5 minuti</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="52"/>
        <source>10 Minutes</source>
        <translation>10 minuti</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="52"/>
        <source>30 Minutes</source>
        <translation>30 minuti</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="53"/>
        <source>High contrast</source>
        <translation>Alto contrasto</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="54"/>
        <source>Touch point</source>
        <translation>Punto di tocco</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="55"/>
        <source>LAN</source>
        <translation>LAN</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="56"/>
        <source>WiFi</source>
        <translation>WiFi</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="57"/>
        <source>Bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="58"/>
        <source>Connected device: </source>
        <translation>Dispositivo connesso: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="68"/>
        <source>Mode %1</source>
        <translation>Modo %1</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="69"/>
        <source>Visualization mode</source>
        <translation>Modalità visualizzazione</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="70"/>
        <source>Loudspeaker volume</source>
        <translation>Volume altoparlante</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="72"/>
        <source>Sequence mode</source>
        <translation>Modalità sequenza</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="75"/>
        <source>Auto Start</source>
        <translation>Partenza automatica</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="76"/>
        <source>Show time of day during sequence</source>
        <translation>Mostra ora durante la sequenza</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="77"/>
        <source>Advise false start</source>
        <translation>Segnala falsa partenza</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="78"/>
        <source>Auto create start</source>
        <translation>Crea partenza automatica</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="79"/>
        <source>Skip event if light is off</source>
        <translation>Ignora evento a semaforo spento</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="80"/>
        <source>Restart on next full minute</source>
        <translation>Riparti al minuto successivo</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="81"/>
        <source>Visual. with disabled seq.</source>
        <translation>Visual. con seq. disattiva</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="82"/>
        <source>All off</source>
        <translation>Tutto spento</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="83"/>
        <source>Only red</source>
        <translation>Solo rosso</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="84"/>
        <source>Blinking red</source>
        <translation>Rosso lampeggiante</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="85"/>
        <source>All on</source>
        <translation>Tutto acceso</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="86"/>
        <source>Delay show false start</source>
        <translation>Ritardo falsa partenza</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="98"/>
        <source>NO SETTINGS
AVAILABLE</source>
        <translation>NESSUNA IMPOSTAZIONE
DISPONIBILE</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="105"/>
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
    <name>Vt::Korvex::UI::Application</name>
    <message>
        <location filename="../../application/Application.cpp" line="385"/>
        <source>Reset to default</source>
        <translation>Ripristina predefiniti</translation>
    </message>
    <message>
        <location filename="../../application/Application.cpp" line="413"/>
        <source>DONE!</source>
        <translation>FATTO!</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::DateTime</name>
    <message>
        <location filename="../../utilities/DateTime.cpp" line="471"/>
        <source>Days</source>
        <translation>Giorni</translation>
    </message>
    <message>
        <location filename="../../utilities/DateTime.cpp" line="471"/>
        <source>Day</source>
        <translation>Giorno</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::FileSystemProxyModel</name>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="220"/>
        <source>Cadrix Configurations Folder</source>
        <translation>Cartella configurazioni Cadrix</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="222"/>
        <source>USB Flash Drive</source>
        <translation>Memoria USB Esterna</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Sema</name>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="104"/>
        <source>Error to get name</source>
        <translation>Errore recupero nome</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="106"/>
        <source>Error to get id</source>
        <translation>Errore recupero id</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="108"/>
        <source>Error to get starting list</source>
        <translation>Errore recupero lista di partenza</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="110"/>
        <source>Error to set bib number</source>
        <translation>Errore impostazione pettorale</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="112"/>
        <source>Error to set time</source>
        <translation>Errore impostazione tempo</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="114"/>
        <source>Error to set date</source>
        <translation>Errore impostazione data</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::MsgBox</name>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="137"/>
        <source>Yes</source>
        <translation>Sì</translation>
    </message>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="137"/>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="139"/>
        <source>Are you sure?</source>
        <translation>Sei sicuro?</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../main.qml" line="129"/>
        <source>Quit from Cadrix</source>
        <translation>Uscire da Cadrix</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="206"/>
        <location filename="../../main.qml" line="207"/>
        <source>NEW SESSION</source>
        <translation>NUOVA SESSIONE</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="218"/>
        <source>Sequence</source>
        <translation>Sequenza</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="246"/>
        <source>!!Low battery!!</source>
        <translation>!!Batteria scarica!!</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="536"/>
        <source>SELECT AN OPTION</source>
        <translation>SELEZIONA UN'OPZIONE</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="677"/>
        <source>WAIT PLEASE (ESC to quit)</source>
        <translation>ATTENDERE (ESC per uscire)</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="677"/>
        <source>WAIT PLEASE</source>
        <translation>ATTENDERE</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Serial</name>
    <message>
        <source>%1 Connected</source>
        <translation>%1 Connesso</translation>
    </message>
    <message>
        <source>%1 Disconnected</source>
        <translation>%1 Disconnesso</translation>
    </message>
    <message>
        <source>Huawei modem connected</source>
        <translation>Huawei modem connesso</translation>
    </message>
    <message>
        <source>Huawei modem disconnected</source>
        <translation>Huawei modem disconnesso</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::SystemHw</name>
    <message>
        <source>Wait until Cadrix will shutdown</source>
        <translation>Attendere lo spegnimento di Cadrix</translation>
    </message>
    <message>
        <source>Battery is in calibration
Please don&apos;t remove the power supply</source>
        <translation>Le batterie sono in calibrazione
Prego non rimuovere l&apos;alimentazione</translation>
    </message>
    <message>
        <source>Battery calibration is finished</source>
        <translation>La calibrazione batterie è finita</translation>
    </message>
    <message>
        <source>Battery calibration aborted: Temperature ouf of range</source>
        <translation>Calibrazione batterie fallita: Temperatura oltre il limite</translation>
    </message>
    <message>
        <source>Battery calibration aborted: charger connected</source>
        <translation>Calibrazione batterie fallita: Connesso carica batterie</translation>
    </message>
    <message>
        <source>Battery calibration aborted: charger disconnected</source>
        <translation>Calibrazione batterie fallita: Disonnesso carica batterie</translation>
    </message>
    <message>
        <source>Please disconnect power supply
to start calibration</source>
        <translation>Prego disconnettere l&apos;alimentazione
per iniziare la calibrazione</translation>
    </message>
    <message>
        <source>Activate battery calibration</source>
        <translation>Attivare la calibrazione batterie</translation>
    </message>
    <message>
        <source>Error activating battery calibration</source>
        <translation>Errore attivazione calibrazione batterie</translation>
    </message>
    <message>
        <source>Error deactivating battery calibration</source>
        <translation>Errore disattivazione calibrazione batterie</translation>
    </message>
</context>
<context>
    <name>SerialPathFinder</name>
    <message>
        <source>Error color</source>
        <translation>Errore colore</translation>
    </message>
    <message>
        <source>Error sound</source>
        <translation>Errore suono</translation>
    </message>
    <message>
        <source>Error sequence</source>
        <translation>Errore sequenza</translation>
    </message>
    <message>
        <source>Error sequence mode</source>
        <translation>Errore modalità sequenza</translation>
    </message>
    <message>
        <source>Error start time</source>
        <translation>Errore ora di partenza</translation>
    </message>
    <message>
        <source>Error repetition time</source>
        <translation>Errore tempo di ripetizione</translation>
    </message>
    <message>
        <source>Sequence not exists</source>
        <translation>Sequenza inesistente</translation>
    </message>
    <message>
        <source>Error sequence Id</source>
        <translation>Errore ID sequenza</translation>
    </message>
    <message>
        <source>Error sequence name</source>
        <translation>Errore nome sequenza</translation>
    </message>
    <message>
        <source>Error starting list</source>
        <translation>Errore lista di partenza</translation>
    </message>
    <message>
        <source>Error starting list Id</source>
        <translation>Errore ID lista di partenza</translation>
    </message>
    <message>
        <source>Error starting list name</source>
        <translation>Errore nome lista di partenza</translation>
    </message>
    <message>
        <source>Starting list not exists</source>
        <translation>Lista di partenza inesistente</translation>
    </message>
    <message>
        <source>Error language</source>
        <translation>Errore lingua</translation>
    </message>
    <message>
        <source>Error date format</source>
        <translation>Errore formato data</translation>
    </message>
    <message>
        <source>Error time format</source>
        <translation>Errore formato ora</translation>
    </message>
    <message>
        <source>Error visualization mode</source>
        <translation>Errore modalità visualizzazione</translation>
    </message>
    <message>
        <source>Error time color</source>
        <translation>Errore colore tempo</translation>
    </message>
    <message>
        <source>Error off mode</source>
        <translation>Errore modalità spento</translation>
    </message>
    <message>
        <source>Error to set GPS mode because Tembra is enabled</source>
        <translation>Impossibile impostare la modalità GPS perché Tembra è attivo</translation>
    </message>
    <message>
        <source>Error wifi SSID</source>
        <translation>Errore SSID WiFi</translation>
    </message>
</context>
</TS>
