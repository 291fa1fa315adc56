#pragma once

#include "shell/TrayAvailability.h"

#include <optional>

// A desktop's tray for the tray icon's tests: it answers every question at
// once with `answersAtOnce` when that is set, and otherwise only when the
// test says so. It counts the questions.
class TrayStandIn final : public TrayAvailability {
public:
    explicit TrayStandIn(std::optional<bool> answersAtOnce = std::nullopt) : m_answersAtOnce(answersAtOnce) {}

    int questions = 0;

    void ask() override
    {
        ++questions;
        if (m_answersAtOnce)
            emit answered(*m_answersAtOnce);
    }
    void answer(bool available) { emit answered(available); }

private:
    std::optional<bool> m_answersAtOnce;
};
