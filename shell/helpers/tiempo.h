#pragma once

// Time arithmetic and the date and time texts of the log lines.

#include <chrono>
#include <string>

#include "platform/core/datetime.h"

namespace vorlat::helpers {

// Seconds of the time-of-day part of a date-time difference given in days
// (hours * 3600 + minutes * 60 + seconds); whole days are dropped, so
// 1.5 days gives 43200.
int segundosDe(double dias);
// The same for a clock interval (vorlat::Clock::now() differences).
int segundosDe(std::chrono::steady_clock::duration d);
// An interval as "nn:ss.zzz" (minutes, seconds, milliseconds of the
// time-of-day part), the form of the progress and keep-alive log lines.
std::string MinSegMs(std::chrono::steady_clock::duration d);
// "05" for 5; other numbers as they are.
std::string DosDigitos(int n);
// "dd-mmm-yyyy HH:NN:SS" with the Spanish month abbreviations the users read.
std::string FechaHoraCorta(const Timestamp& t);

}  // namespace vorlat::helpers
