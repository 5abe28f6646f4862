<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Export</name>
    <message>
        <location filename="../../menu/Export.qml" line="16"/>
        <source>EXPORT</source>
        <translation>EXPORT</translation>
    </message>
    <message>
        <location filename="../../menu/Export.qml" line="17"/>
        <source>DELETE</source>
        <translation>LÖSCHEN</translation>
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
    <name>MenuPageForm</name>
    <message>
        <location filename="../../menu/MenuPageForm.qml" line="217"/>
        <source>Version</source>
        <translation>Version</translation>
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
    <name>MessageBox</name>
    <message>
        <location filename="../../forms/MessageBox.qml" line="59"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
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
        <location filename="../../menu/Settings.qml" line="19"/>
        <source>IP Addr.: </source>
        <translation>IP-Adr.: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="20"/>
        <source>Mask: </source>
        <translation>Maske: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="21"/>
        <source>Mode: </source>
        <translation>Modus: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="26"/>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="30"/>
        <source>Displayboard Mode</source>
        <translation>Anzeigetafelmodus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="31"/>
        <source>Countdown</source>
        <translation>Countdown</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="32"/>
        <source>Displayboard</source>
        <translation>Anzeigetafel</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="33"/>
        <source>Date format</source>
        <translation>Datumsformat</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="34"/>
        <source>DD/MM/YYYY</source>
        <translation>TT/MM/JJJJ</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="35"/>
        <source>MM/DD/YYYY</source>
        <translation>MM/TT/JJJJ</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="36"/>
        <source>Time format</source>
        <translation>Zeitformat</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="39"/>
        <source>Time Color</source>
        <translation>Zeitfarbe</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="40"/>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="41"/>
        <source>Green</source>
        <translation>Grün</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="42"/>
        <source>Blue</source>
        <translation>Blau</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="43"/>
        <source>Brightness Mode</source>
        <translation>Helligkeitsmodus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="44"/>
        <location filename="../../menu/Settings.qml" line="73"/>
        <source>Manual</source>
        <translation>Manuell</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="45"/>
        <location filename="../../menu/Settings.qml" line="74"/>
        <source>Auto</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="47"/>
        <source>Brightness</source>
        <translation>Helligkeit</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="49"/>
        <source>Power save</source>
        <translation>Energiesparen</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="50"/>
        <source>Never</source>
        <translation>Nie</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="50"/>
        <source>1 Minute</source>
        <translation>1 Minute</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="51"/>
        <source>2 Minutes</source>
        <translation>2 Minuten</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="51"/>
        <source>5 Minutes</source>
        <translation>5 Minuten</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="52"/>
        <source>10 Minutes</source>
        <translation>10 Minuten</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="52"/>
        <source>30 Minutes</source>
        <translation>30 Minuten</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="53"/>
        <source>High contrast</source>
        <translation>Hoher Kontrast</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="54"/>
        <source>Touch point</source>
        <translation>Berührungspunkt</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="55"/>
        <source>LAN</source>
        <translation>LAN</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="56"/>
        <source>WiFi</source>
        <translation>WLAN</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="57"/>
        <source>Bluetooth</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="58"/>
        <source>Connected device: </source>
        <translation>Verbundenes Gerät: </translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="68"/>
        <source>Mode %1</source>
        <translation>Modus %1</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="69"/>
        <source>Visualization mode</source>
        <translation>Anzeigemodus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="70"/>
        <source>Loudspeaker volume</source>
        <translation>Lautsprecherlautstärke</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="72"/>
        <source>Sequence mode</source>
        <translation>Sequenzmodus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="75"/>
        <source>Auto Start</source>
        <translation>Autostart</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="76"/>
        <source>Show time of day during sequence</source>
        <translation>Uhrzeit während der Sequenz zeigen</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="77"/>
        <source>Advise false start</source>
        <translation>Fehlstart melden</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="78"/>
        <source>Auto create start</source>
        <translation>Start automatisch erzeugen</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="79"/>
        <source>Skip event if light is off</source>
        <translation>Ereignis bei ausgeschalteter Ampel überspringen</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="80"/>
        <source>Restart on next full minute</source>
        <translation>Neustart zur nächsten vollen Minute</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="81"/>
        <source>Visual. with disabled seq.</source>
        <translation>Anzeige bei inaktiver Seq.</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="82"/>
        <source>All off</source>
        <translation>Alles aus</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="83"/>
        <source>Only red</source>
        <translation>Nur rot</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="84"/>
        <source>Blinking red</source>
        <translation>Rot blinkend</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="85"/>
        <source>All on</source>
        <translation>Alles an</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="86"/>
        <source>Delay show false start</source>
        <translation>Fehlstartanzeige verzögern</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="98"/>
        <source>NO SETTINGS
AVAILABLE</source>
        <translation>KEINE EINSTELLUNGEN
VERFÜGBAR</translation>
    </message>
    <message>
        <location filename="../../menu/Settings.qml" line="105"/>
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
    <name>Vt::Korvex::UI::Application</name>
    <message>
        <location filename="../../application/Application.cpp" line="385"/>
        <source>Reset to default</source>
        <translation>Auf Standard zurücksetzen</translation>
    </message>
    <message>
        <location filename="../../application/Application.cpp" line="413"/>
        <source>DONE!</source>
        <translation>ERLEDIGT!</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::DateTime</name>
    <message>
        <location filename="../../utilities/DateTime.cpp" line="471"/>
        <source>Days</source>
        <translation>Tage</translation>
    </message>
    <message>
        <location filename="../../utilities/DateTime.cpp" line="471"/>
        <source>Day</source>
        <translation>Tag</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::FileSystemProxyModel</name>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="220"/>
        <source>Cadrix Configurations Folder</source>
        <translation>Cadrix Konfigurationsverzeichnis</translation>
    </message>
    <message>
        <location filename="../../proxymodels/FileSystemProxyModel.cpp" line="222"/>
        <source>USB Flash Drive</source>
        <translation>Externer USB-Speicher</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Sema</name>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="104"/>
        <source>Error to get name</source>
        <translation>Fehler beim Abrufen des Namens</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="106"/>
        <source>Error to get id</source>
        <translation>Fehler beim Abrufen der ID</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="108"/>
        <source>Error to get starting list</source>
        <translation>Fehler beim Abrufen der Startliste</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="110"/>
        <source>Error to set bib number</source>
        <translation>Fehler beim Festlegen der Startnummer</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="112"/>
        <source>Error to set time</source>
        <translation>Fehler beim Einstellen der Zeit</translation>
    </message>
    <message>
        <location filename="../../utilities/DocumentParsers.cpp" line="114"/>
        <source>Error to set date</source>
        <translation>Fehler beim Festlegen des Datums</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::MsgBox</name>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="137"/>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="137"/>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <location filename="../../classes/MsgBox.cpp" line="139"/>
        <source>Are you sure?</source>
        <translation>Sind Sie sicher?</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../main.qml" line="129"/>
        <source>Quit from Cadrix</source>
        <translation>Cadrix beenden</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="206"/>
        <location filename="../../main.qml" line="207"/>
        <source>NEW SESSION</source>
        <translation>NEUE SITZUNG</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="218"/>
        <source>Sequence</source>
        <translation>Sequenz</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="246"/>
        <source>!!Low battery!!</source>
        <translation>!!Akku schwach!!</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="536"/>
        <source>SELECT AN OPTION</source>
        <translation>OPTION WÄHLEN</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="677"/>
        <source>WAIT PLEASE (ESC to quit)</source>
        <translation>BITTE WARTEN (ESC zum Beenden)</translation>
    </message>
    <message>
        <location filename="../../main.qml" line="677"/>
        <source>WAIT PLEASE</source>
        <translation>BITTE WARTEN</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::Serial</name>
    <message>
        <source>%1 Connected</source>
        <translation>%1 Verbunden</translation>
    </message>
    <message>
        <source>%1 Disconnected</source>
        <translation>%1 Getrennt</translation>
    </message>
    <message>
        <source>Huawei modem connected</source>
        <translation>Huawei Modem verbunden</translation>
    </message>
    <message>
        <source>Huawei modem disconnected</source>
        <translation>Huawei Modem getrennt</translation>
    </message>
</context>
<context>
    <name>Vt::Korvex::UI::SystemHw</name>
    <message>
        <source>Wait until Cadrix will shutdown</source>
        <translation>Cadrix wird beendet - bitte warten</translation>
    </message>
    <message>
        <source>Battery is in calibration
Please don&apos;t remove the power supply</source>
        <translation>Akku wird kalibriert
Bitte Stromversorgung nicht entfernen</translation>
    </message>
    <message>
        <source>Battery calibration is finished</source>
        <translation>Akkukalibrierung beendet</translation>
    </message>
    <message>
        <source>Battery calibration aborted: Temperature ouf of range</source>
        <translation>Akkukalibrierung abgebrochen: Temperaturbereich überschritten</translation>
    </message>
    <message>
        <source>Battery calibration aborted: charger connected</source>
        <translation>Akkukalibrierung abgebrochen: Stromversorgung verbunden</translation>
    </message>
    <message>
        <source>Battery calibration aborted: charger disconnected</source>
        <translation>Akkukalibrierung abgebrochen: Stromversorgung nicht vorhanden</translation>
    </message>
    <message>
        <source>Please disconnect power supply
to start calibration</source>
        <translation>Bitte Stromversorgung entfernen
um die Kalibrierung zu starten</translation>
    </message>
    <message>
        <source>Activate battery calibration</source>
        <translation>Akkukalibrierung aktivieren</translation>
    </message>
    <message>
        <source>Error activating battery calibration</source>
        <translation>Fehler bei Aktivierung der Akkukalibrierung</translation>
    </message>
    <message>
        <source>Error deactivating battery calibration</source>
        <translation>Fehler bei Abschaltung der Akkukalibrierung</translation>
    </message>
</context>
<context>
    <name>SerialPathFinder</name>
    <message>
        <source>Error color</source>
        <translation>Fehler Farbe</translation>
    </message>
    <message>
        <source>Error sound</source>
        <translation>Fehler Ton</translation>
    </message>
    <message>
        <source>Error sequence</source>
        <translation>Fehler Sequenz</translation>
    </message>
    <message>
        <source>Error sequence mode</source>
        <translation>Fehler Sequenzmodus</translation>
    </message>
    <message>
        <source>Error start time</source>
        <translation>Fehler Startzeit</translation>
    </message>
    <message>
        <source>Error repetition time</source>
        <translation>Fehler Wiederholungszeit</translation>
    </message>
    <message>
        <source>Sequence not exists</source>
        <translation>Sequenz existiert nicht</translation>
    </message>
    <message>
        <source>Error sequence Id</source>
        <translation>Fehler Sequenz-ID</translation>
    </message>
    <message>
        <source>Error sequence name</source>
        <translation>Fehler Sequenzname</translation>
    </message>
    <message>
        <source>Error starting list</source>
        <translation>Fehler Startliste</translation>
    </message>
    <message>
        <source>Error starting list Id</source>
        <translation>Fehler Startlisten-ID</translation>
    </message>
    <message>
        <source>Error starting list name</source>
        <translation>Fehler Startlistenname</translation>
    </message>
    <message>
        <source>Starting list not exists</source>
        <translation>Startliste existiert nicht</translation>
    </message>
    <message>
        <source>Error language</source>
        <translation>Fehler Sprache</translation>
    </message>
    <message>
        <source>Error date format</source>
        <translation>Fehler Datumsformat</translation>
    </message>
    <message>
        <source>Error time format</source>
        <translation>Fehler Zeitformat</translation>
    </message>
    <message>
        <source>Error visualization mode</source>
        <translation>Fehler Anzeigemodus</translation>
    </message>
    <message>
        <source>Error time color</source>
        <translation>Fehler Zeitfarbe</translation>
    </message>
    <message>
        <source>Error off mode</source>
        <translation>Fehler Aus-Modus</translation>
    </message>
    <message>
        <source>Error to set GPS mode because Tembra is enabled</source>
        <translation>GPS-Modus nicht einstellbar, da Tembra aktiv ist</translation>
    </message>
    <message>
        <source>Error wifi SSID</source>
        <translation>Fehler WLAN-SSID</translation>
    </message>
</context>
</TS>
