#pragma once
// Date-time values as the layer passes them around: a double counting days since
// 30 December 1899, the fraction being the time of day.

namespace qv {

using TDateTime = double;

// Days of the date; the time of day as a fraction.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
// The local clock now.
TDateTime Now();

} // namespace qv
