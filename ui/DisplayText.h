#pragma once

#include <QString>

namespace quillbrook {

// Text that came from outside (a subject, a sender, an attachment name) as it
// is shown on one line: every character that would be invisible or would act
// on its neighbours (bidirectional overrides and isolates, zero-width and
// other format characters, controls, line and paragraph separators) appears
// as a visible "<U+XXXX>" mark instead, so that "invoice_", RIGHT-TO-LEFT
// OVERRIDE, "fdp.exe" cannot pass for "invoice_exe.pdf" and nothing is hidden
// or cut off. A tab, which header folding leaves behind, becomes a space.
QString displayLine(const QString& text);

} // namespace quillbrook
