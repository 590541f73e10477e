// docs/commands.md against the dispatcher: the doc's summary table must name
// every command of the table, in its order, with its guard, and each command
// needs a section of its own.
#include "textmessageprocessor.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Reads the command reference as text and checks it against CTextMessageProcessor::commandTable,
// whose entries pair a command name with its guard. Summary rows are extracted with a regular
// expression and compared position by position, so the doc must follow the table's order. Each
// command must also have its own level-three heading exactly once.
struct DocRow {
    QString name;
    QString guard;
};

QString docText()
{
    QFile file(QStringLiteral(COMMANDS_DOC_PATH));
    // An unreadable file gives an empty string, which SetUp turns into a fatal failure.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Rows such as | 4 | "beep" | port-open | Reader | `beep()` |
std::vector<DocRow> summaryRows(const QString& doc)
{
    // Only lines shaped as | number | quoted name | guard of lowercase letters and hyphens | are
    // matched. A row of any other shape goes missing, which the length check then reports.
    static const QRegularExpression row(
        QStringLiteral("^\\| (\\d+) \\| \"([^\"]+)\" \\| ([a-z-]+) \\|"),
        QRegularExpression::MultilineOption);
    std::vector<DocRow> rows;
    auto it = row.globalMatch(doc);
    while (it.hasNext()) {
        const auto m = it.next();
        rows.push_back({m.captured(2), m.captured(3)});
    }
    return rows;
}

class CommandDoc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        doc = docText();
        ASSERT_FALSE(doc.isEmpty()) << "cannot read " << COMMANDS_DOC_PATH;
    }
    QString doc;
};

TEST_F(CommandDoc, SummaryListsEveryCommandInTableOrderWithItsGuard)
{
    const auto table = CTextMessageProcessor::commandTable();
    const auto rows = summaryRows(doc);
    ASSERT_EQ(rows.size(), table.size()) << "the summary table and the dispatcher differ in length";
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(rows[i].name.toStdString(), table[i].first.toStdString()) << "row " << i + 1;
        EXPECT_EQ(rows[i].guard.toStdString(), table[i].second.toStdString())
            << "guard of " << table[i].first.toStdString();
    }
}

TEST_F(CommandDoc, EveryCommandHasItsOwnSection)
{
    for (const auto& command : CTextMessageProcessor::commandTable()) {
        // The heading must fill a whole line, with a newline before and after, so a longer heading
        // that starts with the name does not count.
        const QString heading = QStringLiteral("\n### ") + command.first + QLatin1Char('\n');
        EXPECT_EQ(doc.count(heading), 1) << "section for " << command.first.toStdString();
    }
}

}  // namespace
