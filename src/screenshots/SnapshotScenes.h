#pragma once

#include "model/ModelTypes.h"

#include <QList>
#include <QSize>
#include <QString>

#include <functional>

class AppModel;
class QWidget;

// One picture the renderer draws: how to put the model into the state the
// picture needs, which real view to build from it, at which size, and how to
// undo the changes afterwards. Scenes run one after another on one model and
// rely on what the scenes before them left.
struct SnapshotScene {
    QString name;  // file-name stem and filter key, e.g. "01-overview"
    QSize size;    // in device-independent pixels
    bool growToFit = false; // the window-grab engine may make it taller once
    std::function<void(AppModel &)> prepare = [](AppModel &) {};
    std::function<void(AppModel &)> cleanUp = [](AppModel &) {};
    // The caller owns the view.
    std::function<QWidget *(AppModel &)> makeView;
};

namespace SnapshotScenes {

// The nineteen scenes over the sample data, in catalogue order; a fresh list
// on every call.
QList<SnapshotScene> all();

// The scenes of a model seeded from a running daemon: six fixed scenes and
// one per VM of its status, in status order.
QList<SnapshotScene> live(AppModel &model);

// The scene name of a live VM scene: "live-02-vm-", the 1-based position,
// "-" and the VM name in lower case with every character that is neither a
// letter nor a number replaced by "-". A name that would make the image
// files' names longer than a file system allows is shortened at a character
// boundary.
QString liveVMSceneName(int position, const QString &vmName);

// The longest file name (in UTF-8 bytes) an image of a scene may get.
inline constexpr int maximumFileNameBytes = 255;

} // namespace SnapshotScenes
