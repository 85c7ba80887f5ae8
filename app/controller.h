// The run of the control from its command line to its exit code.
#pragma once

#include <string>
#include <vector>

#include "app/records.h"

// The whole run: process settings, the command line, the controller, the exit code.
int RunControl();

// The command line split into its entries, the program name first; empty when it cannot be split.
std::vector<std::u16string> CaptureCommandLine();

// Turns the arguments into the local run or the elevated relaunch and returns the exit code.
int ControlController(const std::vector<std::u16string>& arguments, LockQuery& lockQuery,
                      ReportPresenter& reportPresenter, KillOperation& killOperation);
