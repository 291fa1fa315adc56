#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the onboarding page computes from the model: the install command the
// user pastes into a terminal and the places where the tool was looked for.
namespace OnboardingTexts {

// The path as a shell reads it literally: unchanged when every code point is
// one of A-Z a-z 0-9 / . _ -, otherwise in single quotes with each "'"
// written as '\''. The path comes from a file (the installer's record), so
// nothing in it may be able to end the quoting or start another command; a
// leading "~" is quoted too, since the shell would expand it.
QString shellQuote(const QString &text);

// "./scripts/install.sh" without a checkout, else
// "cd <quoted full path> && ./scripts/install.sh".
QString installCommand(const std::optional<QString> &repositoryHint);

// `path` with a leading `home` written as "~".
QString abbreviateHome(const QString &path, const QString &home);

// The chosen tool (with "  (your choice)"), the installer's record (with
// "  (installer record)"), then the standard places, each abbreviated.
QStringList searchedLocations(const std::optional<QString> &cliPathOverride, const QString &stateDirectory,
                              const QString &home);

} // namespace OnboardingTexts
