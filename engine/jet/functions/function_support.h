#pragma once

// Shared by the files that implement the Jet functions; not for use outside engine/jet/functions.

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/jet/format/calendar.h"

namespace pdx::sql::detail {

using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

enum class Purity { Deterministic, Volatile };

// Registers `function` under `name` for every argument count from minArgs to maxArgs.
void define(sqlite3* db, const char* name, int minArgs, int maxArgs, ScalarFunction function,
            Purity purity = Purity::Deterministic);

void defineTextFunctions(sqlite3* db);
void defineDateFunctions(sqlite3* db);
void defineNumberFunctions(sqlite3* db);

bool anyNull(int argc, sqlite3_value** argv);

std::string textOf(sqlite3_value* value);

// A number stored as one, or text that holds nothing but a number.
std::optional<double> numberOf(sqlite3_value* value);

// ISO date/time text, or a number as Jet's day count from 1899-12-30.
std::optional<DateTime> dateOf(sqlite3_value* value);
std::optional<DateTime> dateFromSerial(double days);

// Jet converts to whole numbers by rounding halves to even.
double roundHalfEven(double value);

void resultText(sqlite3_context* context, const std::string& text);

// "<function> 関数: <problem>"
void resultError(sqlite3_context* context, std::string_view function, std::string_view problem);

void resultMessage(sqlite3_context* context, const std::string& message);

// The errors most functions share.
void notANumber(sqlite3_context* context, std::string_view function, sqlite3_value* value);
void notADate(sqlite3_context* context, std::string_view function, sqlite3_value* value);

}  // namespace pdx::sql::detail
