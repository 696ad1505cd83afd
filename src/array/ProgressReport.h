// ProgressReport: the progress lines of one code-load progress document, and whether it was read whole.
#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <utility>
#include <vector>

class ProgressReport {
public:
    // Each line's name and trimmed text, in order.
    using Lines = std::vector<std::pair<QString, QString>>;

    // The document's lines up to where it ends or breaks. An empty document is a whole report without lines.
    explicit ProgressReport(const QByteArray& document);

    // Moves the reader to the document's next progress line: a PROPERTY named "line..." (any case) after the
    // first RESPONSE of a code load by controller A or B. False at the end of the document.
    static bool nextLine(QXmlStreamReader& reader, bool& scanning);

    const Lines& lines() const { return lines_; }
    // False when the document ended early or broke: a read cut short shows only the report's first lines.
    bool whole() const { return whole_; }
    // Cut before its first line: nothing of the report is known.
    bool unknown() const { return !whole_ && lines_.empty(); }
    // True when this document may be a read of the held report: their lines agree as far as both go, and
    // the one read whole has no fewer lines than the other.
    bool mayBe(const ProgressReport& held) const;

private:
    Lines lines_;
    bool whole_ = true;
};
