// The install dialog (template 101): its controls by id, icons, animation and status timer.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPixmap>
#include <QTimer>

#include <string>

class AnimateControl;
class QLabel;
class QPushButton;
class SetupSession;

class InstallDialog : public QDialog {
    Q_OBJECT
public:
    // The Japanese template has no live log and a smaller frame.
    InstallDialog(SetupSession& session, bool japanese);
    ~InstallDialog() override;

    QWidget* item(int id) const;
    QPushButton* button(int id) const;
    void setItemText(int id, const std::u16string& text);
    QString itemText(int id) const;
    void enableItem(int id, bool enabled);
    void showItem(int id, bool shown);
    bool isItemShown(int id) const;
    void setDefaultButton(int id);
    void focusItem(int id);
    // Posts a click to a button, as a message that the dialog handles after the current one.
    void clickLater(int id);
    void endDialog(int result);

    void loadIcons();
    void releaseIcons();
    QPixmap icon(int id) const;
    // The state or result icon of control 1001; 0 clears it.
    void setResultIcon(int id);
    int resultIcon() const { return resultIcon_; }
    void setStatusIcon(int id);

    void startAnimation();
    void stopAnimation();
    AnimateControl* animation() const { return animation_; }

    void startStatusTimer(int ms);
    void stopStatusTimer();
    bool isStatusTimerActive() const { return statusTimer_.isActive(); }
    int statusTimerTicks() const { return statusTimerTicks_; }
    void scrollLiveLogToEnd();

    bool isJapanese() const { return japanese_; }

public slots:
    // Esc: only while Close is enabled.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QRect dialogRect(int x, int y, int width, int height) const;
    void buildControls();
    void fitButtons(QPushButton& continueButton, QPushButton& closeButton);

    SetupSession& session_;
    bool japanese_;
    QMap<int, QWidget*> items_;
    QMap<int, QPixmap> icons_;
    AnimateControl* animation_ = nullptr;
    QTimer statusTimer_;
    int statusTimerTicks_ = 0;
    int resultIcon_ = 0;
    QPixmap statusIcon_;
};
