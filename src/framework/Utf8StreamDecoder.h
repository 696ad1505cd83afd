// Utf8StreamDecoder: UTF-8 text that arrives in pieces, decoded the same wherever the pieces were cut.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace util {

// An incomplete sequence at the end of a piece waits for the next piece, so only whole sequences are decoded;
// each byte that belongs to no valid sequence becomes U+FFFD. A byte-order mark at the stream's start is
// dropped.
class Utf8StreamDecoder {
public:
    QString decode(QByteArrayView piece);
    // The bytes that follow cannot complete a waiting sequence (the stream ends, or a text ends): its bytes
    // become U+FFFD.
    QString flush();
    // A new stream.
    void reset();

private:
    QString decodeWhole(QByteArrayView bytes);

    QByteArray carry_;
    bool atStart_ = true;
};

} // namespace util
