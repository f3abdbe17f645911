#pragma once
// The window a double-click on a "(BLOB)" cell opens: a picture (any format Qt reads, also the
// bitmap of a Paradox graphic field behind its 8-byte prefix, and a bitmap without its file
// header) scaled to the window, or else the bytes in hex with their size. 「保存」 writes the
// bytes to a file (beside it, then renamed over); 「読み込み」, for a table that can be written,
// replaces the value with a file's bytes once its size is known to fit.
#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <functional>

#include "widgets/dialogs.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace pdx::widgets {

class BlobViewer : public QDialog {
    Q_OBJECT
public:
    // `replace` writes new bytes into the table (throws to refuse); none: the value is read-only.
    // `maxBytes` is the largest value the table takes.
    BlobViewer(QWidget* owner, Dialogs& dialogs, const QString& title, const QByteArray& bytes,
               std::function<void(const QByteArray&)> replace, qint64 maxBytes, const QString& fileName);

    const QByteArray& bytes() const { return bytes_; }
    bool showsPicture() const { return !picture_.isNull(); }
    QLabel* pictureLabel() const { return pictureLabel_; }
    QPlainTextEdit* hexText() const { return hex_; }
    QLabel* sizeLabel() const { return size_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* loadButton() const { return load_; }

    void saveToFile();
    void loadFromFile();

    // The picture the bytes hold, or a null image.
    static QImage pictureOf(const QByteArray& bytes);
    // Offset, 16 bytes in hex and as ASCII a line, for the first `limit` bytes.
    static QString hexDump(const QByteArray& bytes, qsizetype limit);
    static constexpr qsizetype kHexShown = 64 * 1024;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void display(const QByteArray& bytes);
    void scalePicture();

    Dialogs& dialogs_;
    QByteArray bytes_;
    QImage picture_;
    std::function<void(const QByteArray&)> replace_;
    qint64 maxBytes_;
    QString fileName_;
    QLabel* pictureLabel_;
    QPlainTextEdit* hex_;
    QLabel* size_;
    QPushButton* save_;
    QPushButton* load_;
};

}  // namespace pdx::widgets
