#pragma once
// Dialogs with answers given in advance, recording what the window asked and showed.
#include <QString>
#include <QWidget>
#include <deque>
#include <optional>
#include <vector>

#include "widgets/dialogs.h"

namespace apptest {

class ScriptedDialogs : public pdx::widgets::Dialogs {
public:
    struct FolderAsk {
        QWidget* owner;
        QString instruction;
        QString start;
    };
    struct Message {
        QWidget* owner;
        QString caption;
        QString text;
    };

    // Answers to chooseFolder in order; when none is left the user cancels.
    std::deque<std::optional<QString>> folderAnswers;
    std::deque<bool> confirmAnswers;
    // Answers to askToSave in order; when none is left the user cancels.
    std::deque<pdx::widgets::SaveChoice> saveAnswers;
    // Answers to chooseOpenFile and chooseSaveFile in order; when none is left the user cancels.
    std::deque<std::optional<QString>> fileAnswers;

    std::vector<FolderAsk> folderAsks;
    std::vector<pdx::widgets::FileDialogRequest> fileAsks;
    std::vector<Message> errors;
    std::vector<Message> questions;
    std::vector<Message> saveQuestions;
    QStringList recentFolders;  // as the window last handed them

    std::optional<QString> chooseFolder(QWidget* owner, const QString& instruction, const QString& start) override {
        folderAsks.push_back({owner, instruction, start});
        return next(folderAnswers, std::optional<QString>());
    }
    void setRecentFolders(const QStringList& folders) override { recentFolders = folders; }
    std::optional<QString> chooseOpenFile(QWidget*, const pdx::widgets::FileDialogRequest& request) override {
        fileAsks.push_back(request);
        return next(fileAnswers, std::optional<QString>());
    }
    std::optional<QString> chooseSaveFile(QWidget*, const pdx::widgets::FileDialogRequest& request) override {
        fileAsks.push_back(request);
        return next(fileAnswers, std::optional<QString>());
    }
    void showError(QWidget* owner, const QString& caption, const QString& text) override {
        errors.push_back({owner, caption, text});
    }
    bool confirm(QWidget* owner, const QString& caption, const QString& text) override {
        questions.push_back({owner, caption, text});
        return next(confirmAnswers, false);
    }
    pdx::widgets::SaveChoice askToSave(QWidget* owner, const QString& caption, const QString& text) override {
        saveQuestions.push_back({owner, caption, text});
        return next(saveAnswers, pdx::widgets::SaveChoice::Cancel);
    }

private:
    template <class T>
    static T next(std::deque<T>& answers, T otherwise) {
        if (answers.empty()) return otherwise;
        otherwise = std::move(answers.front());
        answers.pop_front();
        return otherwise;
    }
};

}  // namespace apptest
