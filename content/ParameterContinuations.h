#pragma once

#include <QByteArray>

namespace quillbrook {

// RFC 2231 §3 and §4: a long parameter value may arrive as name*0*=, name*1*=,
// ... and the charset named in the first segment applies to the bytes of all
// segments together. KMime decodes every segment on its own, so a character
// whose percent-encoded bytes straddle two segments (mailers cut at a fixed
// length) turns into replacement characters.
//
// Returns the header value with each such parameter rewritten as a single
// extended name*= parameter, or the value unchanged when there is none.
QByteArray joinParameterContinuations(const QByteArray& value);

// KMime reads the percent-encoded value of an extended parameter (name*= or
// name*N*=) with its quoted-printable decoder, which takes "_" for a space:
// "a_b.pdf" would arrive as "a b.pdf". Returns the value with every
// underscore of such parameters percent-encoded, which decodes to itself.
QByteArray protectExtendedUnderscores(const QByteArray& value);

} // namespace quillbrook
