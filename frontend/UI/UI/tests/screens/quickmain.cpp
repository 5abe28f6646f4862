// Qt Quick Test runner of the screens: headless, with the program's types
// and stand-ins of the context objects.
#include "ScreenContext.h"

#include <QQmlEngine>
#include <QtQuickTest>

#include <cstdlib>

class ScreenSetup : public QObject
{
    Q_OBJECT
public:
    ScreenSetup()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_QUICK_BACKEND", "software", 0);
    }
public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        if (!screentest::installScreenContext(engine))
            qFatal("screen test context failed to load");
    }
};

QUICK_TEST_MAIN_WITH_SETUP(lumora_screens, ScreenSetup)

#include "quickmain.moc"
