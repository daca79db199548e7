#pragma once

#include <QLoggingCategory>

// Where each part of the program says what it decided and why: which host took
// the tray item, a fallback to the classic tray icon, a registration again, a
// keyring connection opened or given up, a request that failed and its reason.
// Never an API key, a secret or a reply's body.
//
// Below warnings they are off unless turned on, for instance all of them:
//   QT_LOGGING_RULES="tallivo.*=true" tallivo-menu
// Decisions are logged as info, each request and placement as debug.
Q_DECLARE_LOGGING_CATEGORY(lcTray)    // tallivo.tray: the item on the bus, the classic tray icon
Q_DECLARE_LOGGING_CATEGORY(lcMenu)    // tallivo.menu: the item's menu
Q_DECLARE_LOGGING_CATEGORY(lcService) // tallivo.service: requests to the service
Q_DECLARE_LOGGING_CATEGORY(lcKeyring) // tallivo.keyring: the Secret Service
Q_DECLARE_LOGGING_CATEGORY(lcUi)      // tallivo.ui: the panel and the Settings window
Q_DECLARE_LOGGING_CATEGORY(lcJournal) // tallivo.journal: the kept actions and their sending
