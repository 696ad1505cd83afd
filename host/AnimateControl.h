// The running animation of the install page: data blocks moving from the host to the array.
#pragma once

#include <QTimer>
#include <QWidget>

class AnimateControl : public QWidget {
    Q_OBJECT
public:
    explicit AnimateControl(QWidget* parent = nullptr);

    // Opens an animation resource (121 is the only one); false for others.
    bool open(int resourceId);
    // Plays from the first to the last frame, repeating without end.
    void play();
    void stop();
    bool isPlaying() const { return timer_.isActive(); }
    int frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static const int frameCount = 16;
    QTimer timer_;
    int frame_ = 0;
    bool opened_ = false;
};
