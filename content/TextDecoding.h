#pragma once

#include <QByteArray>
#include <QString>

namespace quillbrook {

// Text from bytes in the charset `label` (a MIME charset as mailers write it,
// aliases included; empty when the mail declares none).
//
// The label is trusted unless the bytes prove it wrong:
// - no label, or one that names no charset (unknown-8bit, x-unknown, ...):
//   the charset is detected from the bytes (CharsetGuess), Latin-1 when no
//   reading fits;
// - 8-bit bytes under a 7-bit label (US-ASCII, ISO-2022-JP), or JIS escape
//   sequences in 7-bit text under an ASCII-compatible label: detected as above;
// - valid non-ASCII UTF-8 under a single-byte label (ISO-8859-x,
//   windows-125x): UTF-8, since such byte sequences are next to impossible in
//   real single-byte text;
// - a multi-byte label whose decoding meets invalid sequences: the detected
//   charset when it decodes the bytes cleanly, else the label's decoding.
// `tieBreak` is a charset declared elsewhere in the message (see CharsetGuess).
QString decodeText(const QByteArray& bytes, const QByteArray& label,
                   const QByteArray& tieBreak = QByteArray());

// The charset an HTML document declares in its first 1024 bytes (<meta
// charset=...> or <meta http-equiv="Content-Type" content="...; charset=...">,
// the prescan of the HTML standard); empty when it declares none.
QByteArray htmlMetaCharset(const QByteArray& html);

} // namespace quillbrook
