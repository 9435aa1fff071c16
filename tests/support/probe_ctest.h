#pragma once
// Runs a probe program by hand, or one of its entries through ctest. The entry comes from a
// copy of the file that lists the probe's entries as every test program's entries are
// listed (corvane_register_gtest), included as ctest includes those: what a test sees is
// what a whole-suite run would say of such an entry. The test program defines PROBE (the
// probe), PROBE_ENTRIES (that file) and CTEST.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// This process's environment with `environment`'s "NAME=value" in place of its own.
inline QProcessEnvironment probeEnvironment(const QStringList& environment)
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString& variable : environment)
        variables.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    return variables;
}

// Expects the probe, run by hand with `arguments` and `environment` ("NAME=value"), to exit
// with `exitCode` and to print `said` somewhere.
inline void expectProbeEndsWith(const QStringList& arguments, const QStringList& environment, int exitCode,
                                const std::string& said)
{
    QProcess probe;
    probe.setProcessEnvironment(probeEnvironment(environment));
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(PROBE), arguments);
    ASSERT_TRUE(probe.waitForFinished(120000));
    const std::string output = probe.readAll().toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(probe.exitCode(), exitCode) << output;
    EXPECT_NE(output.find(said), std::string::npos) << output;
}

// Expects ctest to list the entry under `verdict` ("Failed", "Skipped", "Disabled", or ""
// for a pass), and to end with a non-zero status exactly when it failed. `environment`
// holds "NAME=value" for the probe besides the test environment every entry gets.
// `listing` is the file that lists the entry, PROBE_ENTRIES unless another is given.
inline void expectCtestListsEntryAs(const std::string& entry, const QStringList& environment,
                                    const std::string& verdict, const QString& listing = QStringLiteral(PROBE_ENTRIES))
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString entriesFile = folder.filePath(QStringLiteral("probe.cmake"));
    ASSERT_TRUE(QFile::copy(listing, entriesFile));
    QFile ctestFile(folder.filePath(QStringLiteral("CTestTestfile.cmake")));
    ASSERT_TRUE(ctestFile.open(QIODevice::WriteOnly));
    ASSERT_GT(ctestFile.write(QStringLiteral("include([==[%1]==])\n").arg(entriesFile).toUtf8()), 0);
    ctestFile.close();

    QProcess ctest;
    ctest.setProcessEnvironment(probeEnvironment(environment));
    ctest.setProcessChannelMode(QProcess::MergedChannels);
    const QString exactly =
        QLatin1Char('^') + QRegularExpression::escape(QString::fromStdString(entry)) + QLatin1Char('$');
    ctest.start(QStringLiteral(CTEST), {QStringLiteral("--test-dir"), folder.path(), QStringLiteral("-R"), exactly,
                                        QStringLiteral("--output-on-failure")});
    ASSERT_TRUE(ctest.waitForFinished(120000));
    const std::string said = ctest.readAll().toStdString();
    ASSERT_EQ(ctest.exitStatus(), QProcess::NormalExit) << said;
    if (verdict == "Disabled") {
        EXPECT_NE(said.find(" " + entry + " ."), std::string::npos) << said;
        EXPECT_NE(said.find("***Not Run (Disabled)"), std::string::npos) << said;
        EXPECT_EQ(ctest.exitCode(), 0) << said;
        return;
    }
    EXPECT_NE(said.find("tests failed out of 1\n"), std::string::npos) << said;
    EXPECT_EQ(ctest.exitCode() == 0, verdict != "Failed") << said;
    for (const std::string listed : {"Failed", "Skipped"})
        EXPECT_EQ(said.find(entry + " (" + listed + ")") != std::string::npos, listed == verdict) << said;
}
