// Message boxes over QMessageBox.
#include "MessageBox.h"

#include "HostStrings.h"

#include <QApplication>
#include <QMessageBox>

// Returns true for a Warning once it has been dismissed, and for a Question only when the user
// chose Yes.
bool showMessageBox(
    QWidget* owner, const std::u16string& text, const std::u16string& caption, MessageBoxStyle style)
{
    // Only a widget application can show a box. With a core application, or with no application at
    // all, false tells the caller that nothing was shown.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    QString qtext = QString::fromStdU16String(text);
    QString qcaption = QString::fromStdU16String(caption);
    // No is the default button, so any answer other than Yes gives false.
    if (style == MessageBoxStyle::Question)
        return QMessageBox::question(
                   owner, qcaption, qtext, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    // A warning reports true however it was dismissed.
    QMessageBox::warning(owner, qcaption, qtext);
    return true;
}

bool messageBoxFromResource(QWidget* owner, unsigned id, const std::u16string& caption, MessageBoxStyle style)
{
    return showMessageBox(owner, loadStringInLanguage(id), caption, style);
}
