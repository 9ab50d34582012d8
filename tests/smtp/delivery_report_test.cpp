/*
 * Checks the texts made from a delivery report: a line for each accepted or refused recipient, and
 * one sentence that lists the refusals. The first two tests share a report with two recipients on
 * each side, built afresh by a helper for each of them. The other two build their own, for a reply
 * with no text and for an empty report.
 */
#include <gtest/gtest.h>

#include "smtp/delivery_report.h"

namespace {

DeliveryReport TwoAcceptedTwoRefused() {
    DeliveryReport report;
    report.accepted = {"a@quendo.test", "b@quendo.test"};
    // The 450 reply spans two lines on purpose: the expected texts join them with a space and drop
    // the repeated 450 and the CR LF, so that one recipient stays one line.
    report.refused = {
        RefusalOf("c@quendo.test", 550,
                  "550 5.1.1 <c@quendo.test>: Recipient address rejected: User unknown"),
        RefusalOf("d@quendo.test", 450, "450-4.2.1 Mailbox busy\r\n450 4.2.1 try later")};
    return report;
}

TEST(DeliveryReportTest, EveryRecipientIsOneLineTheHostCanSplit) {
    const DeliveryReport report = TwoAcceptedTwoRefused();
    EXPECT_EQ(AcceptedLines(report), "a@quendo.test\nb@quendo.test\n");
    EXPECT_EQ(RefusedLines(report),
              "c@quendo.test 550 5.1.1 <c@quendo.test>: Recipient address rejected: User "
              "unknown\n"
              "d@quendo.test 450 4.2.1 Mailbox busy 4.2.1 try later\n");
}

TEST(DeliveryReportTest, TheSentenceListsEachRefusalWithItsReply) {
    EXPECT_EQ(RefusedList(TwoAcceptedTwoRefused()),
              "c@quendo.test (550 5.1.1 <c@quendo.test>: Recipient address rejected: User "
              "unknown), d@quendo.test (450 4.2.1 Mailbox busy 4.2.1 try later)");
}

TEST(DeliveryReportTest, AReplyWithoutTextKeepsItsCodeAlone) {
    DeliveryReport report;
    report.refused = {RefusalOf("e@quendo.test", 554, "554")};
    EXPECT_EQ(RefusedLines(report), "e@quendo.test 554\n");
    EXPECT_EQ(RefusedList(report), "e@quendo.test (554)");
}

TEST(DeliveryReportTest, NothingToReportIsEmpty) {
    const DeliveryReport report;
    EXPECT_EQ(AcceptedLines(report), "");
    EXPECT_EQ(RefusedLines(report), "");
    EXPECT_EQ(RefusedList(report), "");
}

}  // namespace
