#!/usr/bin/env python3
"""Validates every arrangement description under examples/ against the tool's JSON Schema.

    validate_examples.py SCHEMA EXAMPLES_DIR

Also checks that the schema refuses a few broken copies of the first example (an unknown field,
a wrong type, a missing field), so that a schema that accepts anything cannot pass.
"""
import copy
import json
import pathlib
import sys

import jsonschema


def main():
    schema = json.loads(pathlib.Path(sys.argv[1]).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    examples = sorted(pathlib.Path(sys.argv[2]).rglob("*.json"))
    if not examples:
        sys.exit("no examples under " + sys.argv[2])
    for path in examples:
        errors = list(validator.iter_errors(json.loads(path.read_text())))
        if errors:
            sys.exit(f"{path}: {errors[0].message} at {list(errors[0].absolute_path)}")
        print("valid:", path)
    first = json.loads(examples[0].read_text())
    broken = {
        "unknown field": lambda d: d.update(colour=1),
        "wrong type": lambda d: d["instances"][0].update(pose={"angle": "ten"}),
        "missing field": lambda d: d.pop("instances"),
        "two kinds": lambda d: d["subModels"][0].update(blank=True),
    }
    for what, edit in broken.items():
        doc = copy.deepcopy(first)
        edit(doc)
        if validator.is_valid(doc):
            sys.exit(f"the schema accepts an example with a {what}")
        print("refused:", what)


if __name__ == "__main__":
    main()
