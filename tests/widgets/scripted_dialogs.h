/*
 * Stands in for the real dialogs so that a test runs without a window waiting for a click. A test
 * queues answers for confirm() beforehand, and each call takes one from the front; afterwards it
 * reads the questions and errors recorded as "caption|text". The file and folder choosers answer
 * as if cancelled and record nothing.
 */
#pragma once
// Dialogs with answers given in advance, recording what they were asked.
#include <QString>
#include <deque>
#include <vector>

#include "widgets/dialogs.h"

namespace widgettest {

class ScriptedDialogs : public pdx::widgets::Dialogs {
public:
    std::deque<bool> confirmAnswers;  // next answers to confirm(); empty: Cancel
    std::vector<QString> questions;   // "caption|text" of every confirm()
    std::vector<QString> errors;      // "caption|text" of every showError()

    std::optional<QString> chooseFolder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> chooseOpenFile(QWidget*, const pdx::widgets::FileDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<QString> chooseSaveFile(QWidget*, const pdx::widgets::FileDialogRequest&) override {
        return std::nullopt;
    }
    void showError(QWidget*, const QString& caption, const QString& text) override {
        errors.push_back(caption + "|" + text);
    }
    bool confirm(QWidget*, const QString& caption, const QString& text) override {
        questions.push_back(caption + "|" + text);
        // With no answer queued the question counts as refused, so an unexpected question cannot
        // approve a change.
        if (confirmAnswers.empty()) return false;
        const bool answer = confirmAnswers.front();
        confirmAnswers.pop_front();
        return answer;
    }
    pdx::widgets::SaveChoice askToSave(QWidget*, const QString& caption, const QString& text) override {
        // Shares the list with confirm(), so the questions of both stand in the order they were
        // asked.
        questions.push_back(caption + "|" + text);
        return pdx::widgets::SaveChoice::Cancel;
    }
};

}  // namespace widgettest
