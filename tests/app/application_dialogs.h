#pragma once
// The dialogs the test program's application object shows escaping errors with.
#include "scripted_dialogs.h"

namespace apptest {

ScriptedDialogs& applicationDialogs();

}  // namespace apptest
