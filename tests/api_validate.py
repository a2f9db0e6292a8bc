#!/usr/bin/python3
"""Checks recorded answers of the application's HTTP API against its OpenAPI document.

usage: api_validate.py OPENAPI.json ANSWERS.jsonl

Each line of ANSWERS is {"method", "path", "status", "type", "body"}: the body as text for JSON
answers, "" for others. For each, the operation of the path (a template such as /jobs/{id}
matches /jobs/7) must list the status with the content type, and a JSON body must be valid
against that schema (JSON Schema 2020-12, as OpenAPI 3.1 has it, references resolved within the
document). Prints one line per failure and exits 1 when there is any.
"""
import json
import re
import sys

import jsonschema


def operation(doc, method, path):
    base = doc["servers"][0]["url"]
    if not path.startswith(base):
        return None
    rest = path[len(base):]
    for template, item in doc["paths"].items():
        pattern = "^" + re.sub(r"\{[^}]+\}", "[^/]+", re.escape(template).replace(r"\{", "{").replace(r"\}", "}")) + "$"
        if re.match(pattern, rest):
            return item.get(method.lower())
    return None


def resolve(doc, node):
    while "$ref" in node:
        target = doc
        for part in node["$ref"].lstrip("#/").split("/"):
            target = target[part]
        node = target
    return node


def main():
    doc = json.load(open(sys.argv[1]))
    resolver = jsonschema.RefResolver.from_schema(doc)
    failures = 0
    count = 0
    for line in open(sys.argv[2]):
        answer = json.loads(line)
        count += 1
        where = "%s %s -> %d" % (answer["method"], answer["path"], answer["status"])
        op = operation(doc, answer["method"], answer["path"])
        if op is None:
            print("%s: the document has no such operation" % where)
            failures += 1
            continue
        response = op["responses"].get(str(answer["status"]))
        if response is None:
            print("%s: the document does not list the status" % where)
            failures += 1
            continue
        response = resolve(doc, response)
        media = answer["type"].split(";")[0].strip()
        content = response.get("content", {})
        if media not in content:
            print("%s: %s is not among %s" % (where, media, sorted(content)))
            failures += 1
            continue
        if media.endswith("json"):
            try:
                body = json.loads(answer["body"])
            except ValueError as e:
                print("%s: the body is not JSON: %s" % (where, e))
                failures += 1
                continue
            schema = content[media]["schema"]
            validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
            for error in validator.iter_errors(body):
                print("%s: %s at %s" % (where, error.message, list(error.absolute_path)))
                failures += 1
    if count == 0:
        print("no answers were recorded")
        failures += 1
    sys.exit(1 if failures else 0)


main()
