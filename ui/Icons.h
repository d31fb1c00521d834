#pragma once

#include <QIcon>

class QPalette;

namespace quillbrook {

// An envelope, drawn in code so the program ships no image files.
QIcon drawWindowIcon();
// The folder icon for an entry of the special folder list (index into
// specialFolderNames()), or a plain folder for -1; coloured from `palette`.
QIcon drawFolderIcon(int index, const QPalette& palette);
// The chevron of a page button; `previous` points left.
QIcon drawPageArrowIcon(bool previous, const QPalette& palette, bool windowActive);

} // namespace quillbrook
