// Modal popups: message box, file selection and prompt, and the hooks that let tests answer them.

#include "platform/ui_internal.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>

#include <cstdio>
#include <cstring>

using namespace pdux;

namespace {

// These hooks are installed by the Set...Hook functions below. While one is set, its popup opens
// no dialog and the hook gives the answer, even when no QApplication exists. An empty
// std::function counts as unset, so installing an empty one brings the real dialog back.
std::function<void(const MessagePopupRequest &)> messageHook;
std::function<int(const MessagePopupRequest &)> confirmHook;
// The hook returns the result code and writes the chosen path into its string. A positive result
// with an empty string is refused later with the bad-argument code.
std::function<int(const FileSelectRequest &, std::string &)> fileHook;
std::function<int(const PromptRequest &, std::string &)> promptHook;

// Splits on any run of semicolons, commas or whitespace and drops empty pieces, so "*.dat; *.txt"
// gives {"*.dat", "*.txt"} and an empty list gives no patterns.
QStringList Patterns(const QString &fileTypeList) {
    return fileTypeList.split(QRegularExpression("[;,\\s]+"), Qt::SkipEmptyParts);
}

// The extension of the first offered type ("*.dat" gives "dat"); empty when any name goes.
QString DefaultExtension(const QStringList &patterns) {
    if (patterns.isEmpty())
        return {};
    const QString first = patterns.first();
    if (!first.startsWith(QLatin1String("*.")))
        return {};
    const QString ext = first.mid(2);
    // A wildcard left after "*.", as in "*.*" or "*.d?t", names no single suffix, so no default
    // extension exists.
    return ext.contains('*') || ext.contains('?') ? QString() : ext;
}

// With the extension restricted, a name that does not end in an offered type gets the first one.
QString RestrictExtension(const QString &path, const QStringList &patterns) {
    const QString ext = DefaultExtension(patterns);
    if (ext.isEmpty() || path.isEmpty())
        return path;
    const QString name = QFileInfo(path).fileName();
    // Each pattern is matched case-insensitively against the file name alone, so "REPORT.DAT"
    // passes "*.dat" unchanged. Only a name matching no pattern gets the first type's extension:
    // "report" becomes "report.dat", and "report.txt" becomes "report.txt.dat".
    for (const QString &pattern : patterns) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                    QRegularExpression::CaseInsensitiveOption);
        if (re.match(name).hasMatch())
            return path;
    }
    return path + "." + ext;
}

int RunFileDialog(const FileSelectRequest &req, int restrictDirectory, int restrictExtension,
                  int allowCancel, int allowMakeDirectory, QString &path) {
    // An empty directory starts the dialog in the process's current directory.
    const QString startDir =
        req.directory.empty() ? QDir::currentPath() : QString::fromStdString(req.directory);
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(req.title), startDir);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList patterns = Patterns(QString::fromStdString(req.fileTypes));
    QStringList filters;
    // All patterns form one filter, so every offered type is listed together. "All files (*)" is
    // added when the extension is free or no types are given, so the filter list is never empty.
    if (!patterns.isEmpty())
        filters << patterns.join(' ');
    if (!restrictExtension || patterns.isEmpty())
        filters << QStringLiteral("All files (*)");
    dialog.setNameFilters(filters);
    // Only the load label gives an open dialog that accepts existing files alone. Every other
    // label gives a save dialog that also takes new names, labelled Save or OK.
    if (req.buttonLabel == VAL_LOAD_BUTTON) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Load"));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setLabelText(QFileDialog::Accept, req.buttonLabel == VAL_SAVE_BUTTON
                                                     ? QStringLiteral("Save")
                                                     : QStringLiteral("OK"));
    }
    // The ReadOnly option makes the dialog's file model read-only, which stops the dialog from
    // creating directories.
    if (!allowMakeDirectory)
        dialog.setOption(QFileDialog::ReadOnly);
    // The dialog itself adds the first type's extension to a name typed without a suffix.
    // RestrictExtension later handles other suffixes and hook answers.
    if (restrictExtension)
        dialog.setDefaultSuffix(DefaultExtension(patterns));
    // Entering any other directory sends the dialog straight back to the start directory, so files
    // can only be picked there.
    if (restrictDirectory) {
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                         [&dialog, startDir](const QString &dir) {
                             if (QDir(dir) != QDir(startDir))
                                 dialog.setDirectory(startDir);
                         });
    }
    if (!req.fileSpec.empty())
        dialog.selectFile(QString::fromStdString(req.fileSpec));
    // Without allowCancel, a rejected dialog, or an accepted one with nothing selected, is shown
    // again until a file is taken.
    for (;;) {
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            path = dialog.selectedFiles().first();
            return VAL_EXISTING_FILE_SELECTED; // refined by the caller
        }
        if (allowCancel)
            return VAL_NO_FILE_SELECTED;
    }
}

} // namespace

int MessagePopup(const char *title, const char *message) {
    // A null title or message becomes an empty string, so the hook, stderr and the dialog always
    // get valid text.
    MessagePopupRequest req{title ? title : "", message ? message : ""};
    if (messageHook) {
        messageHook(req);
        return 0;
    }
    // With no QApplication, the message goes to stderr as "title: message" and the no-runtime code
    // is returned; otherwise the box blocks until it is closed.
    if (!QApplication::instance()) {
        std::fprintf(stderr, "%s: %s\n", req.title.c_str(), req.message.c_str());
        return UIE_NO_RUNTIME;
    }
    // Only the exact title "Attention !!!" gets the warning icon; all other titles get the
    // information icon.
    const QMessageBox::Icon icon =
        req.title == "Attention !!!" ? QMessageBox::Warning : QMessageBox::Information;
    QMessageBox box(icon, QString::fromStdString(req.title), QString::fromStdString(req.message),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    return 0;
}

int ConfirmPopup(const char *title, const char *message) {
    MessagePopupRequest req{title ? title : "", message ? message : ""};
    // Any positive hook result means yes (1); zero or a negative result means no (0).
    if (confirmHook)
        return confirmHook(req) > 0 ? 1 : 0;
    if (!QApplication::instance())
        return UIE_NO_RUNTIME;
    QMessageBox box(QMessageBox::Question, QString::fromStdString(req.title),
                    QString::fromStdString(req.message), QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    // Only the Yes button returns 1, so Enter on the default button, or closing the box, answers
    // no.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? 1 : 0;
}

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec,
                    const char *fileTypeList, const char *title, int buttonLabel,
                    int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char *pathName) {
    // The buffer must hold PATH_BUFFER_SIZE bytes; only null is checked.
    if (!pathName)
        return UIE_BAD_ARGUMENT;
    FileSelectRequest req{defaultDirectory ? defaultDirectory : "",
                          defaultFileSpec ? defaultFileSpec : "", fileTypeList ? fileTypeList : "",
                          title ? title : "", buttonLabel};
    QString path;
    int result;
    if (fileHook) {
        std::string chosen;
        result = fileHook(req, chosen);
        path = QString::fromStdString(chosen);
    } else {
        if (!QApplication::instance())
            return UIE_NO_RUNTIME;
        result = RunFileDialog(req, restrictDirectory, restrictExtension, allowCancel,
                               allowMakeDirectory, path);
    }
    if (result <= 0)
        return result; // cancelled or failed: the caller's path stays as it was
    if (path.isEmpty())
        return UIE_BAD_ARGUMENT;
    // The suffix rule runs after either source, so hook answers get the same extension as dialog
    // answers.
    if (restrictExtension)
        path = RestrictExtension(path, Patterns(QString::fromStdString(req.fileTypes)));
    const QByteArray bytes = QDir::toNativeSeparators(path).toUtf8();
    // The count is in UTF-8 bytes with native separators, and room must remain for the terminating
    // NUL, so at most PATH_BUFFER_SIZE - 1 bytes are copied.
    if (bytes.size() >= PATH_BUFFER_SIZE)
        return UIE_PATH_TOO_LONG; // never hand out a cut path: it would name another file
    std::memcpy(pathName, bytes.constData(), size_t(bytes.size()) + 1);
    // The existing or new code is decided here from the final, extension-adjusted path. It
    // replaces any positive code the hook or the dialog returned.
    return QFileInfo::exists(path) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
}

void SetMessagePopupHook(std::function<void(const MessagePopupRequest &)> hook) {
    messageHook = std::move(hook);
}

void SetConfirmPopupHook(std::function<int(const MessagePopupRequest &)> hook) {
    confirmHook = std::move(hook);
}

void SetFileSelectHook(std::function<int(const FileSelectRequest &, std::string &path)> hook) {
    fileHook = std::move(hook);
}

int PromptPopup(const char *title, const char *message, char *response, int maxLength) {
    // maxLength is the size of the response buffer, NUL included.
    if (!response || maxLength < 1)
        return UIE_BAD_ARGUMENT;
    PromptRequest req{title ? title : "", message ? message : ""};
    std::string answer;
    if (promptHook) {
        // A hook result of 0 or less counts as cancelled: 0 is returned and the response is left
        // as it was.
        if (promptHook(req, answer) <= 0)
            return 0;
    } else {
        if (!QApplication::instance())
            return UIE_NO_RUNTIME;
        bool ok = false;
        const QString text = QInputDialog::getText(
            QApplication::activeWindow(), QString::fromStdString(req.title),
            QString::fromStdString(req.message), QLineEdit::Normal, QString(), &ok);
        // Cancel returns 0 and leaves the response untouched. An accepted empty answer returns 1
        // with an empty string.
        if (!ok)
            return 0;
        answer = text.toStdString();
    }
    // The answer's UTF-8 bytes must be fewer than maxLength: with maxLength 10, at most 9 bytes
    // plus the NUL fit.
    if (answer.size() >= size_t(maxLength))
        return UIE_BAD_ARGUMENT; // never hand out a cut answer: a cut path names another file
    std::memcpy(response, answer.c_str(), answer.size() + 1);
    return 1;
}

void SetPromptPopupHook(std::function<int(const PromptRequest &, std::string &response)> hook) {
    promptHook = std::move(hook);
}
