// The scripted dialogs service answers in order and records every box.
#include "platform/ui/Dialogs.h"

#include <gtest/gtest.h>

namespace {

using ui::TDlgAnswer;

// Checks the scripted dialogs service that other tests use in place of real boxes. Answers are
// queued first, and code that asks through the global service takes them from the front; a scope
// object decides which service is the global one and puts the former one back when it ends. Boxes
// are recorded as they are shown, including those whose question the script could not answer, so a
// test can compare them afterwards.
TEST(ScriptedDialogs, AnswersInOrderAndRecordsEveryBox) {
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope(dialogs);
    dialogs.Answer(TDlgAnswer::Yes).Answer(TDlgAnswer::Cancel).AnswerText(QStringLiteral("000001")).Answer(
        TDlgAnswer::Cancel);

    ui::Dialogs().ShowMessage(QStringLiteral("saved"));  // OK only: takes no answer
    EXPECT_TRUE(ui::Dialogs().YesNo(QString::fromUtf8("ต้องการลบข้อมูลนี้ ?")));
    EXPECT_EQ(ui::Dialogs().YesNoCancel(QStringLiteral("delete line?")), TDlgAnswer::Cancel);
    EXPECT_EQ(ui::Dialogs().InputBox(QStringLiteral("No."), QStringLiteral("first number"), QStringLiteral("1")),
              QStringLiteral("000001"));
    EXPECT_EQ(ui::Dialogs().InputBox(QStringLiteral("No."), QStringLiteral("again"), QStringLiteral("000001")),
              QStringLiteral("000001"));  // cancelled: the default
    // Four answers were queued for four questions; the plain message used none.
    EXPECT_EQ(dialogs.Pending(), 0u);

    ASSERT_EQ(dialogs.Records().size(), 5u);
    EXPECT_EQ(dialogs.Records()[0].kind, ui::TDlgKind::Message);
    EXPECT_EQ(dialogs.Records()[1].text, QString::fromUtf8("ต้องการลบข้อมูลนี้ ?"));
    EXPECT_EQ(dialogs.Records()[1].buttons, ui::TDlgButtons::YesNo);
    EXPECT_EQ(dialogs.Records()[1].answer, TDlgAnswer::Yes);
    EXPECT_EQ(dialogs.Records()[2].buttons, ui::TDlgButtons::YesNoCancel);
    EXPECT_TRUE(dialogs.Records()[3].input);
    // The record keeps the default that was offered, "1", and not the text that was answered.
    EXPECT_EQ(dialogs.Records()[3].value, QStringLiteral("1"));
    EXPECT_EQ(dialogs.Records()[4].answer, TDlgAnswer::Cancel);
}

// Four refusals are tried: an empty queue, an Ok for a yes/no question, a Yes for an input box,
// and a text for a yes/no question.
TEST(ScriptedDialogs, QuestionsOutsideTheScriptAreErrors) {
    ui::TScriptedDialogs dialogs;
    EXPECT_THROW(dialogs.YesNo(QStringLiteral("unexpected")), ui::EScriptError);
    dialogs.Answer(TDlgAnswer::Ok);
    EXPECT_THROW(dialogs.YesNo(QStringLiteral("Ok is no answer here")), ui::EScriptError);
    dialogs.Answer(TDlgAnswer::Yes);
    EXPECT_THROW(dialogs.InputBox(QStringLiteral("c"), QStringLiteral("p"), QString()), ui::EScriptError);
    dialogs.AnswerText(QStringLiteral("x"));
    EXPECT_THROW(dialogs.YesNo(QStringLiteral("a text is no answer here")), ui::EScriptError);
    EXPECT_EQ(dialogs.Records().size(), 4u);  // refused boxes are still recorded
}

TEST(ScriptedDialogs, ScopeRestoresThePreviousService) {
    ui::TScriptedDialogs outer, inner;
    ui::TDialogsScope a(outer);
    {
        // Ends with the block, so the second message must reach the outer service again.
        ui::TDialogsScope b(inner);
        ui::Dialogs().ShowMessage(QStringLiteral("inner"));
    }
    ui::Dialogs().ShowMessage(QStringLiteral("outer"));
    EXPECT_EQ(inner.Texts(), QStringList{QStringLiteral("inner")});
    EXPECT_EQ(outer.Texts(), QStringList{QStringLiteral("outer")});
}

} // namespace
