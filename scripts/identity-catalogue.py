#!/usr/bin/env python3
"""Writes a catalogue that maps every source text of the given .ts files to itself.

Usage: identity-catalogue.py OUTPUT.ts LANGUAGE INPUT.ts...
"""
import sys
import xml.etree.ElementTree as ET


def main():
    output, language, inputs = sys.argv[1], sys.argv[2], sys.argv[3:]
    root = ET.Element("TS", version="2.1", language=language, sourcelanguage=language)
    contexts = {}
    for path in sorted(inputs):
        for context in ET.parse(path).getroot().iter("context"):
            name = context.findtext("name")
            target = contexts.get(name)
            if target is None:
                target = ET.SubElement(root, "context")
                ET.SubElement(target, "name").text = name
                contexts[name] = target
            for message in context.iter("message"):
                source = message.findtext("source")
                out = ET.SubElement(target, "message")
                ET.SubElement(out, "source").text = source
                ET.SubElement(out, "translation").text = source
    ET.ElementTree(root).write(output, encoding="utf-8", xml_declaration=True)


if __name__ == "__main__":
    main()
