#include "SettingsScenes.h"

#include "AwaitTask.h"
#include "storage/KeychainService.h"
#include "ui/settings/SettingsController.h"
#include "ui/settings/SettingsView.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The key of the stand-in's sample data.
const QString sampleApiKey = u"demo-api-key"_s;

void writeScene(SettingsView &view, const QString &outputDirectory, const QString &fileName)
{
    // Lay out what the last change moved before drawing it, as the event loop would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString path = QDir(outputDirectory).filePath(fileName);
    if (!view.grab().save(path))
        std::fprintf(stderr, "could not write %s\n", qUtf8Printable(path));
}

// Types the key and tests it, as the user would with "Connect".
void testKey(SettingsView &view, const QString &apiKey)
{
    SettingsController &form = view.controller();
    form.setApiKey(apiKey);
    (void)awaitTask(form.testConnection());
}

} // namespace

void renderSettingsScenes(const QString &outputDirectory, AppState &state, TallivoService &service,
                          const KeychainService &keychain)
{
    QDir().mkpath(outputDirectory);

    // The windows are rendered without being shown: a showing would fill them
    // from the keyring behind the scenes' backs.
    {
        SettingsController form(state, service, keychain);
        SettingsView view(form);
        writeScene(view, outputDirectory, u"settings-empty.png"_s);
    }
    {
        SettingsController form(state, service, keychain);
        SettingsView view(form);
        testKey(view, sampleApiKey);
        writeScene(view, outputDirectory, u"settings-connected.png"_s);
    }
    {
        SettingsController form(state, service, keychain);
        SettingsView view(form);
        testKey(view, u"not-a-valid-key"_s);
        writeScene(view, outputDirectory, u"settings-error.png"_s);
    }
    {
        SettingsController form(state, service, keychain);
        SettingsView view(form);
        view.findChild<QTabWidget *>(u"tabs"_s)->setCurrentIndex(1);
        writeScene(view, outputDirectory, u"settings-about.png"_s);
    }
}
