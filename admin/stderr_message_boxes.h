// The component's message boxes as lines on standard error: tarvo_admin has
// no display, and its user reads the messages where the command ran.
#pragma once

namespace tarvo::admin {

// Makes every message box of the component a line "tarvo_admin: <text>" on
// standard error, for the rest of the process.
void InstallStderrMessageBoxes();

}  // namespace tarvo::admin
