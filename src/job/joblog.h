#pragma once

#include <QLoggingCategory>

// The job's diagnostic switches, off unless enabled through the logging rules:
// slot entries, errors and GPS, job events.
Q_DECLARE_LOGGING_CATEGORY(lcJobSlots)
Q_DECLARE_LOGGING_CATEGORY(lcJobErrors)
Q_DECLARE_LOGGING_CATEGORY(lcJobEvents)
