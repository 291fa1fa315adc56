#pragma once

// For looking at pages: with QUORVEX_RENDER_DIR set, view tests write each
// page they render as <name>-light.png and <name>-dark.png there. Header
// only: the view tests include it, the core test support does not.

#include "widgets/Theme.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace PageRender {

// Whether PNGs are wanted at all.
inline bool wanted()
{
    return !qEnvironmentVariableIsEmpty("QUORVEX_RENDER_DIR");
}

// Renders `page` at `size` in both schemes; true when both files were written.
inline bool renderBoth(QWidget *page, const QString &name, QSize size = QSize(920, 760))
{
    const QDir dir(qEnvironmentVariable("QUORVEX_RENDER_DIR"));
    page->resize(size);
    bool written = true;
    for (const auto &[scheme, suffix] : {std::pair{Theme::Scheme::light, "light"}, std::pair{Theme::Scheme::dark, "dark"}}) {
        const QImage image = Theme::render(page, scheme);
        written = written && !image.isNull()
            && image.save(dir.filePath(name + QLatin1Char('-') + QLatin1String(suffix) + QStringLiteral(".png")));
    }
    return written;
}

} // namespace PageRender
