/*
 * Shows a binary value as a picture or a hex dump and lets the user save or replace it. The
 * constructor and a successful load both go through display, which keeps the bytes, tries to
 * decode them and shows one of the two views. Saving writes the kept bytes, not the decoded
 * picture. Loading hands a file's bytes to the replace_ callback first and displays them only if
 * it does not throw, so the window goes on showing the old value after a refusal.
 */
#include "blob_viewer.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QtEndian>

#include "engine/error.h"

namespace pdx::widgets {

namespace {

const QString kCaption = QStringLiteral("BLOB");

// A graphic field's value starts with 01 00 00 01 and the image's length.
constexpr char kGraphicPrefix[] = {1, 0, 0, 1};

// Puts a 14-byte file header before a bare bitmap so that Qt can read it. Returns an empty array
// when the bytes cannot start with an info header; the check for 40 bytes also keeps the reads at
// offsets 14 and 32 inside the data.
QByteArray withFileHeader(const QByteArray& dib) {
    // A bitmap's info header (40 bytes and more) without the 14-byte file header before it.
    if (dib.size() < 40 || qFromLittleEndian<quint32>(dib.constData()) < 40) return {};
    const quint32 infoSize = qFromLittleEndian<quint32>(dib.constData());
    const quint16 bits = qFromLittleEndian<quint16>(dib.constData() + 14);
    const quint32 colours = qFromLittleEndian<quint32>(dib.constData() + 32);
    // A palette entry takes 4 bytes, and a colour count of 0 means the full palette for up to 8
    // bits. With 8 bits and count 0 that is 256 * 4 = 1024 bytes, so with a 40-byte info header
    // the pixels start at 14 + 40 + 1024 = 1078; with 24 bits they start at 54.
    const quint32 palette = (colours ? colours : bits <= 8 ? (1u << bits) : 0) * 4;
    QByteArray file(14, '\0');
    file[0] = 'B';
    file[1] = 'M';
    qToLittleEndian<quint32>(quint32(14 + dib.size()), file.data() + 2);
    qToLittleEndian<quint32>(14 + infoSize + palette, file.data() + 10);
    return file + dib;
}

}  // namespace

// Tries the bytes as they are, then without the graphic field's prefix, then with a file header
// added. A null image means that none of these worked, and display falls back to hex.
QImage BlobViewer::pictureOf(const QByteArray& bytes) {
    QImage image = QImage::fromData(bytes);
    if (!image.isNull()) return image;
    QByteArray inner = bytes;
    // The length 4 is given because the prefix contains a zero byte and has no terminator. The 8
    // bytes skipped are this mark and the image length after it.
    if (bytes.size() > 8 && bytes.startsWith(QByteArray(kGraphicPrefix, 4))) {
        inner = bytes.mid(8);
        image = QImage::fromData(inner);
        if (!image.isNull()) return image;
    }
    // inner is still the whole value when there was no prefix, so a bare bitmap is found with or
    // without one.
    const QByteArray bmp = withFileHeader(inner);
    return bmp.isEmpty() ? QImage() : QImage::fromData(bmp, "BMP");
}

QString BlobViewer::hexDump(const QByteArray& bytes, qsizetype limit) {
    QString out;
    const qsizetype shown = std::min(bytes.size(), limit);
    for (qsizetype at = 0; at < shown; at += 16) {
        QString hex, text;
        for (qsizetype i = at; i < at + 16; ++i) {
            if (i < shown) {
                // Unsigned, or a byte such as 0xFF could be widened to a negative int and print as
                // FFFFFFFF.
                const auto b = uchar(bytes[i]);
                hex += QString::asprintf("%02X ", b);
                text += b >= 0x20 && b < 0x7F ? QChar(b) : QChar('.');
            } else {
                // Fills the place of a missing byte so that the text column lines up: 20 bytes
                // give a second line with 4 values and 12 blanks.
                hex += "   ";
            }
            if (i == at + 7) hex += ' ';
        }
        out += QString::asprintf("%08llX  ", (long long)at) + hex + ' ' + text + '\n';
    }
    if (shown < bytes.size())
        out += QStringLiteral("…（先頭の %1 バイトを表示しています）\n").arg(QLocale().toString(shown));
    return out;
}

BlobViewer::BlobViewer(QWidget* owner, Dialogs& dialogs, const QString& title, const QByteArray& bytes,
                       std::function<void(const QByteArray&)> replace, qint64 maxBytes, const QString& fileName)
    : QDialog(owner),
      dialogs_(dialogs),
      replace_(std::move(replace)),
      maxBytes_(maxBytes),
      fileName_(fileName),
      pictureLabel_(new QLabel(this)),
      hex_(new QPlainTextEdit(this)),
      size_(new QLabel(this)),
      save_(new QPushButton("保存…", this)),
      load_(new QPushButton("読み込み…", this)) {
    setObjectName("BlobViewer");
    setWindowTitle(title);
    resize(560, 420);
    pictureLabel_->setObjectName("picture");
    pictureLabel_->setAlignment(Qt::AlignCenter);
    // A label showing a pixmap otherwise asks for at least the pixmap's size, and the window could
    // not be made smaller than the picture.
    pictureLabel_->setMinimumSize(1, 1);
    hex_->setObjectName("hex");
    hex_->setReadOnly(true);
    hex_->setLineWrapMode(QPlainTextEdit::NoWrap);
    hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    size_->setObjectName("size");
    save_->setObjectName("save");
    save_->setToolTip("値をファイルに保存します（Ctrl+S）");
    save_->setShortcut(QKeySequence("Ctrl+S"));
    load_->setObjectName("load");
    load_->setToolTip(replace_ ? "ファイルの内容で値を置き換えます（Ctrl+L）" : "このテーブルは変更できません");
    load_->setShortcut(QKeySequence("Ctrl+L"));
    load_->setEnabled(bool(replace_));
    // Buttons in a QDialog are auto-default, so without this Return could press save or load.
    for (QPushButton* b : {save_, load_}) b->setAutoDefault(false);
    auto* close = new QPushButton("閉じる", this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(save_, &QPushButton::clicked, this, &BlobViewer::saveToFile);
    connect(load_, &QPushButton::clicked, this, &BlobViewer::loadFromFile);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(size_, 1);
    buttons->addWidget(save_);
    buttons->addWidget(load_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pictureLabel_, 1);
    layout->addWidget(hex_, 1);
    layout->addLayout(buttons);
    display(bytes);
}

void BlobViewer::display(const QByteArray& bytes) {
    bytes_ = bytes;
    picture_ = pictureOf(bytes);
    pictureLabel_->setVisible(!picture_.isNull());
    hex_->setVisible(picture_.isNull());
    QString size = QStringLiteral("%1 バイト").arg(QLocale().toString(bytes.size()));
    if (!picture_.isNull()) size += QStringLiteral("・画像 %1×%2").arg(picture_.width()).arg(picture_.height());
    size_->setText(size);
    if (picture_.isNull())
        hex_->setPlainText(hexDump(bytes, kHexShown));
    else
        scalePicture();
}

void BlobViewer::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    scalePicture();
}

// A picture larger than the window is made smaller to fit; a smaller one is shown as it is.
void BlobViewer::scalePicture() {
    // Resizing calls this in the hex view too, where there is nothing to scale.
    if (picture_.isNull()) return;
    const QSize room = pictureLabel_->size();
    // Starts from the full picture each time and not from the pixmap shown, so making the window
    // small and large again loses no detail. An 800×600 picture in a 400×400 label becomes
    // 400×300.
    QPixmap pixmap = QPixmap::fromImage(picture_);
    if (pixmap.width() > room.width() || pixmap.height() > room.height())
        pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pictureLabel_->setPixmap(pixmap);
}

void BlobViewer::saveToFile() {
    FileDialogRequest request;
    request.fileName = fileName_;
    request.filterName = QStringLiteral("すべてのファイル (*)");
    request.pattern = QStringLiteral("*");
    request.confirmReplace = true;
    const std::optional<QString> chosen = dialogs_.chooseSaveFile(this, request);
    if (!chosen) return;
    QSaveFile file(*chosen);
    // The steps stop at the first failure. Without a commit QSaveFile discards what it wrote, so a
    // short write leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes_) != bytes_.size() || !file.commit())
        dialogs_.showError(this, kCaption,
                           QStringLiteral("ファイル「%1」に保存できません: %2").arg(*chosen, file.errorString()));
}

// The size is checked before anything is read, so a file too large for the table is never
// copied into memory.
void BlobViewer::loadFromFile() {
    // The button is disabled without a callback, but this method is public, and calling an empty
    // std::function would throw.
    if (!replace_) return;
    FileDialogRequest request;
    request.filterName = QStringLiteral("すべてのファイル (*)");
    request.pattern = QStringLiteral("*");
    const std::optional<QString> chosen = dialogs_.chooseOpenFile(this, request);
    if (!chosen) return;
    const QFileInfo info(*chosen);
    if (info.size() > maxBytes_) {
        dialogs_.showError(this, kCaption,
                           QStringLiteral("ファイル「%1」は %2 バイトで、値に入る %3 バイトを超えています。値は元のままです。")
                               .arg(*chosen, QLocale().toString(info.size()), QLocale().toString(maxBytes_)));
        return;
    }
    QFile file(*chosen);
    if (!file.open(QIODevice::ReadOnly)) {
        dialogs_.showError(this, kCaption, QStringLiteral("ファイル「%1」を読めません: %2").arg(*chosen, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own, so a partial read, or a file whose size changed
    // after the check, is caught here before it reaches the table.
    if (file.error() != QFileDevice::NoError || bytes.size() != info.size()) {
        dialogs_.showError(this, kCaption, QStringLiteral("ファイル「%1」を読めません: %2").arg(*chosen, file.errorString()));
        return;
    }
    try {
        replace_(bytes);
    } catch (const pdx::Error& e) {
        dialogs_.showError(this, kCaption, QString::fromStdString(e.message()));
        return;
    } catch (const std::exception& e) {
        dialogs_.showError(this, kCaption, QString::fromUtf8(e.what()));
        return;
    }
    display(bytes);
}

}  // namespace pdx::widgets
