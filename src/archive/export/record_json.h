#pragma once
// The exam records as JSON objects by their field names: the header
// (ExamHeader) and the results (ExamResults, with its data points "Graf",
// snapshot labels and exclusion marks). zorv88-tool ros/res print these,
// and the JSON export holds them.

#include <QString>
#include <string>

#include "exam/exam_header.h"
#include "exam/exam_results.h"

namespace zorv::exam_export {

// A JSON string literal of a text (UTF-8, control characters escaped).
std::string JsonString(const QString& s);
// A number as JSON: integers plainly, others with up to 17 digits; null
// for a value that is not finite.
std::string JsonNumber(double v);

std::string HeaderJson(const ExamHeader& h);
std::string ResultsJson(const ExamResults& r);

}  // namespace zorv::exam_export
