#pragma once

#include <QString>
#include <QTextDocument>

// A tool tip for text from outside. Tool tips read anything that looks like
// markup as markup, so such a text is handed over escaped (it then shows
// exactly as it came); any other text goes through unchanged.
inline QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
