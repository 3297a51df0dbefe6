#pragma once

#include <QLoggingCategory>

// The main window's three diagnostic switches, all off unless enabled through the
// logging rules: A slot and menu entries, B errors and GPS, C job events.
Q_DECLARE_LOGGING_CATEGORY(lcTestStatusSlots)
Q_DECLARE_LOGGING_CATEGORY(lcTestStatusErrors)
Q_DECLARE_LOGGING_CATEGORY(lcTestStatusJob)
