// The calculations form's rules that need no window.

#include "analysis/calculations_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

TEST(CalculationFormRules, ReportButtonsInReviewFollowTheExamsKind) {
    struct Case {
        bool review;
        int kind;
        bool standard, text, free;
    } cases[] = {{false, 0, true, true, true},  {false, 2, true, true, true},  {true, 0, false, true, false},
                 {true, 1, true, false, false}, {true, 2, false, false, true}, {true, 7, false, true, false}};
    for (const Case& c : cases) {
        const ReportButtons b = EnabledReportButtons(c.review, c.kind);
        EXPECT_EQ(b.standard, c.standard) << c.review << c.kind;
        EXPECT_EQ(b.text, c.text) << c.review << c.kind;
        EXPECT_EQ(b.free, c.free) << c.review << c.kind;
    }
}

TEST(CalculationFormRules, ConclusionQuestion) {
    struct Case {
        int concluded;
        bool review;
        ConclusionAnswer answer;
        bool asked, closes;
        int concludedAfter;
    } cases[] = {
        {0, false, ConclusionAnswer::Yes, true, true, 1},     {0, false, ConclusionAnswer::No, true, true, 0},
        {0, false, ConclusionAnswer::Cancel, true, false, 0}, {1, false, ConclusionAnswer::Cancel, false, true, 1},
        {0, true, ConclusionAnswer::Cancel, false, true, 0},
    };
    for (const Case& c : cases) {
        ExamHeader h{};
        h.Conclusoes = c.concluded;
        bool asked = false;
        const bool closes = ConcludeOnAdvance(h, c.review, [&] {
            asked = true;
            return c.answer;
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(Unpacked(h.Conclusoes), c.concludedAfter);
    }
}

TEST(CalculationFormRules, StandardReportPagesRunInTurn) {
    struct Case {
        std::string answers;  // one character per page shown: 'o' OK, 'c' cancel
        std::string pages;    // pages shown
        bool done;
    } cases[] = {
        {"ooo", "123", true},     {"c", "1", false},        {"oco", "12121", false},
        {"ocooo", "12123", true}, {"oocoo", "12323", true}, {"occ", "121", false},
    };
    for (const Case& c : cases) {
        std::string shown;
        std::size_t i = 0;
        const bool done = RunStandardReportPages([&](int page) {
            shown += static_cast<char>('0' + page);
            // Past the scripted answers the operator cancels.
            return i < c.answers.size() && c.answers[i++] == 'o';
        });
        EXPECT_EQ(shown, c.pages) << c.answers;
        EXPECT_EQ(done, c.done) << c.answers;
    }
}

}  // namespace
}  // namespace zorv
