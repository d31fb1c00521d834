#pragma once

#include <QString>

namespace quillbrook {

// Readable plain text of an HTML document: a line per line break, list item
// ("・" or the item's number before it) and block (div, table row, ...), a
// blank line around paragraphs, headings, quotes and tables, table cells of a
// row separated by tabs, white space collapsed outside <pre>, character
// references decoded, and the content of <script>, <style>, <title> and
// comments dropped. Images and every other reference are left out.
//
// The reader is our own small tokenizer rather than QTextDocument: Qt's HTML
// reader asks the application palette for link colours (it crashes without a
// QGuiApplication, and mail is parsed on the store and mail threads) and
// loads style sheets and images from local files while it reads. This one
// only turns characters into characters: it never opens a file, a socket or
// any other resource, whatever the mail refers to.
QString htmlToText(const QString& html);

} // namespace quillbrook
