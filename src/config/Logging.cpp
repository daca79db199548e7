/*
 * Defines the logging categories with their default thresholds: warnings and above, but for the
 * journal info messages too.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcTray, "tallivo.tray", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMenu, "tallivo.menu", QtWarningMsg)
Q_LOGGING_CATEGORY(lcService, "tallivo.service", QtWarningMsg)
Q_LOGGING_CATEGORY(lcKeyring, "tallivo.keyring", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUi, "tallivo.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcJournal, "tallivo.journal", QtInfoMsg)
