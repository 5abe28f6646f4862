<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>BaseForm</name>
    <message>
        <source>App V. </source>
        <translation>App V. </translation>
    </message>
    <message>
        <source>OS </source>
        <translation>OS </translation>
    </message>
    <message>
        <source>TU V. </source>
        <translation>TU V. </translation>
    </message>
    <message>
        <source>Updater V. </source>
        <translation>Updater V. </translation>
    </message>
    <message>
        <source>START UPDATE</source>
        <translation>AVVIA AGGIORNAMENTO</translation>
    </message>
</context>
<context>
    <name>Vt::Lumora::safepanel::Application</name>
    <message>
        <source>No firmware files found</source>
        <translation>Nessun file firmware trovato</translation>
    </message>
    <message>
        <source>Invalid file checksum</source>
        <translation>Checksum del file non valido</translation>
    </message>
    <message>
        <source>Invalid file</source>
        <translation>File non valido</translation>
    </message>
    <message>
        <source>Internal error</source>
        <translation>Errore interno</translation>
    </message>
    <message>
        <source>Undefined result</source>
        <translation>Risultato non definito</translation>
    </message>
    <message>
        <source>Please download the update to the Lumora Drive and disconnect</source>
        <translation>Copiare l&apos;aggiornamento sul Lumora Drive e scollegare</translation>
    </message>
    <message>
        <source>Update is starting...</source>
        <translation>Avvio dell&apos;aggiornamento...</translation>
    </message>
    <message>
        <source>Update is ready</source>
        <translation>Aggiornamento pronto</translation>
    </message>
    <message>
        <source>Please connect the computer to the Lumora</source>
        <translation>Collegare il computer al Lumora</translation>
    </message>
    <message>
        <source>Update failed: </source>
        <translation>Aggiornamento non riuscito: </translation>
    </message>
    <message>
        <source>Update finished, Lumora reboots...!</source>
        <translation>Aggiornamento completato, il Lumora si riavvia...!</translation>
    </message>
    <message>
        <source>Update finished!</source>
        <translation>Aggiornamento completato!</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>sconosciuto</translation>
    </message>
</context>
</TS>
