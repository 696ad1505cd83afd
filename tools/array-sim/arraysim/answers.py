"""XML answer documents of the array: RESPONSE, OBJECT and PROPERTY, with a closing status object."""

import itertools
from xml.sax.saxutils import escape, quoteattr

from .scenario import NestedObject

SUCCESS_TEXT = "Command completed successfully."


class Answer:
    """One answer: the objects of a command followed by its status."""

    def __init__(self, request):
        self.request = request
        self.objects = []
        self.return_code = 0
        self.success_code = 0  # the log-in answer reports success as 1
        self.response = SUCCESS_TEXT

    def add(self, basetype, name, properties):
        self.objects.append((basetype, name, properties))
        return self

    def fail(self, return_code, response):
        self.return_code = return_code
        self.response = response
        return self

    @property
    def succeeded(self):
        return self.return_code == self.success_code


def success(request, response=SUCCESS_TEXT):
    answer = Answer(request)
    answer.response = response
    return answer


def failure(request, return_code, response):
    return Answer(request).fail(return_code, response)


def _value_type(text):
    return "uint32" if text.isdigit() else "string"


def _property(name, text, name_last):
    attributes = [f"name={quoteattr(name)}", f'type="{_value_type(text)}"']
    if name_last:
        attributes.reverse()
    return f"  <PROPERTY {' '.join(attributes)}>{escape(text)}</PROPERTY>"


def _status_properties(answer, with_return_code):
    ok = answer.succeeded
    properties = {
        "response-type": "Success" if ok else "Error",
        "response-type-numeric": "0" if ok else "1",
        "response": answer.response,
    }
    if with_return_code:
        properties["return-code"] = str(answer.return_code)
    properties["component-id"] = ""
    return properties


def _with_status(answer, status, sections):
    """The answer's objects with its status object: at the end, or with sections closing each run of
    objects of one basetype, as an answer composed of several listings has them."""
    objects = list(answer.objects)
    if not sections:
        return objects + [status]
    result = []
    for index, entry in enumerate(objects):
        result.append(entry)
        if index + 1 < len(objects) and objects[index + 1][0] != entry[0]:
            result.append(status)
    return result + [status]


def _object_lines(basetype, name, properties, style, oids, indent=""):
    lines = [
        f"{indent}<OBJECT basetype={quoteattr(basetype)} name={quoteattr(name)} oid=\"{next(oids)}\" "
        'format="pairs">'
    ]
    for property_name, value in properties.items():
        if isinstance(value, NestedObject):
            lines.extend(_object_lines(value.basetype, value.name, value.properties, style, oids, indent + "  "))
        else:
            lines.append(indent + _property(property_name, value, style.name_attribute_last))
    lines.append(f"{indent}</OBJECT>")
    return lines


# A lone surrogate U+DC80..U+DCFF in a scenario value stands for the raw byte 0x80..0xFF, so an answer can
# carry bytes that are not UTF-8.
ENCODING, RAW_BYTES = "utf-8", "surrogateescape"


def render(answer, style, with_return_code=True):
    """The answer as UTF-8 bytes with the style's line ends, attribute order, status placement and trailer."""
    lines = [
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
        f'<RESPONSE VERSION="L100" REQUEST={quoteattr(answer.request)}>',
    ]
    status = ("status", "status", _status_properties(answer, with_return_code))
    oids = itertools.count(1)
    for basetype, name, properties in _with_status(answer, status, style.status == "sections"):
        lines.extend(_object_lines(basetype, name, properties, style, oids))
    lines.append("</RESPONSE>")
    return (style.line_end.join(lines) + style.line_end).encode(ENCODING, RAW_BYTES) + style.trailer


def render_malformed(answer, style):
    """The answer with the first property's end tag misspelt, ahead of its return code."""
    text = render(answer, style).decode(ENCODING, RAW_BYTES)
    return text.replace("</PROPERTY>", "</PROPERTI>", 1).encode(ENCODING, RAW_BYTES)


def render_with_fault(answer, style, fault):
    """The answer as the scenario's fault for it shapes it (None: as it is)."""
    if isinstance(fault, int):
        answer.return_code = fault
    if fault == "malformed":
        return render_malformed(answer, style)
    return render(answer, style, with_return_code=fault != "no-return-code")


def render_endless(answer, style, line=b""):
    """An answer that never ends: the document up to its first property, and that property's line, which
    the array then repeats without ever closing the document. With line: the whole document but its closing
    tag, and that text to repeat."""
    end = style.line_end
    if line:
        text = render(answer, style)
        return text[:text.rindex(b"</RESPONSE>")], line
    lines = render(answer, style).decode(ENCODING, RAW_BYTES).split(end)
    first = next(index for index, text in enumerate(lines) if "<PROPERTY" in text)
    head = "".join(text + end for text in lines[:first])
    return head.encode(ENCODING, RAW_BYTES), (lines[first] + end).encode(ENCODING, RAW_BYTES)


def render_console(answer, line_end):
    """The answer as the command line prints it outside the API mode: name: value lines."""
    lines = []
    for _, _, properties in answer.objects:
        lines.extend(_console_lines(properties))
        lines.append("")
    lines.append(f"{'Success' if answer.succeeded else 'Error'}: {answer.response}")
    return (line_end.join(lines) + line_end).encode(ENCODING, RAW_BYTES)


def _console_lines(properties):
    lines = []
    for name, value in properties.items():
        if isinstance(value, NestedObject):
            lines.extend(_console_lines(value.properties))
        else:
            lines.append(f"{name}: {value}")
    return lines
