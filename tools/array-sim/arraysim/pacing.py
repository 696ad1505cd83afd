"""Writes an answer in several pieces with pauses between them, as a slow controller does."""


def split_pieces(body, count):
    """The body cut into count parts of nearly equal size (fewer when it is short)."""
    count = max(1, min(count, len(body)))
    size, rest = divmod(len(body), count)
    pieces, start = [], 0
    for index in range(count):
        end = start + size + (1 if index < rest else 0)
        pieces.append(body[start:end])
        start = end
    return pieces


def split_at_lines(body, count, line_end):
    """Like split_pieces, with each cut moved forward to just behind a line end."""
    last = line_end.encode()[-1:]
    pieces, start = [], 0
    for piece in split_pieces(body, count):
        end = start + len(piece)
        if end <= start:
            continue
        found = body.find(last, max(end - 1, start))
        cut = len(body) if found < 0 else found + 1
        if cut > start:
            pieces.append(body[start:cut])
            start = cut
    if start < len(body):
        pieces.append(body[start:])
    return pieces


def split_within(body, marker):
    """The body cut in front of, behind and between the bytes of the first occurrence of marker."""
    at = body.find(marker)
    if at < 0 or not marker:
        return [body]
    end = at + len(marker)
    pieces = [body[:at]] + [body[index:index + 1] for index in range(at, end)] + [body[end:]]
    return [piece for piece in pieces if piece]


def cut_behind(body, marker):
    """Where an answer cut just behind the first occurrence of marker ends (its whole length without it)."""
    at = body.find(marker)
    return len(body) if at < 0 or not marker else at + len(marker)


def send_in_pieces(write, body, style, array, hang=False, whole_lines=False, within=None):
    """Writes the body through write() in the style's pieces (cut only behind line ends with
    whole_lines; with within, every byte of that part of the body a piece of its own); with hang,
    only the first piece is written and the call returns when the array stops. Returns False when
    cut short by a stop."""
    count = max(style.pieces, 2) if hang else style.pieces
    if within:
        pieces = split_within(body, within)
    elif whole_lines:
        pieces = split_at_lines(body, count, style.line_end)
    else:
        pieces = split_pieces(body, count)
    pause = style.pause_ms * array.time_scale / 1000.0
    for index, piece in enumerate(pieces):
        if index > 0 and pause > 0 and array.stopping.wait(pause):
            return False
        write(piece)
        if hang:
            array.stopping.wait()
            return False
    return True


ENDLESS_BLOCK = 64 * 1024


def send_endless(write, head, line, array, limit=0):
    """Writes head, then line again and again as fast as the peer reads: for limit bytes (0: until the peer
    goes or the array stops), then nothing more until the array stops. Returns False (the answer never
    ends)."""
    block = line * max(1, ENDLESS_BLOCK // len(line))
    try:
        write(head)
        sent = 0
        while not array.stopping.is_set() and (limit == 0 or sent < limit):
            piece = block if limit == 0 else block[:limit - sent]
            write(piece)
            sent += len(piece)
    except OSError:
        return False  # the peer went away
    array.stopping.wait()
    return False
