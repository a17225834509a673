"""Writes the example folder: two versions of a short service contract, and a CSV of payments.

The .docx files are checked in; run this again only to change them:
    /usr/bin/python3 resources/example/make_folder.py resources/example/folder
"""

import os
import sys

import datetime

import docx

CLAUSES = [
    ("1. Services", "Brightwell Ltd provides bookkeeping and payroll services to Harbour Cafe."),
    ("2. Fees", "The client pays {fee} a month, within 14 days of each invoice."),
    ("3. Term", "This contract runs for {term} from 1 March."),
    ("4. Termination", "Either party may end this contract with {notice} written notice."),
    ("5. Confidentiality", "Each party keeps the other's business information confidential."),
]
VERSIONS = {
    "contract-v1.docx": {"fee": "EUR 1,200", "term": "one year", "notice": "30 days'"},
    "contract-v2.docx": {"fee": "EUR 1,350", "term": "two years", "notice": "30 days'"},
}
PAYMENTS = """month,invoice,amount,paid
2024-03,INV-101,1200,2024-03-12
2024-04,INV-102,1200,2024-04-10
2024-05,INV-103,1200,2024-05-14
2024-06,INV-104,1350,2024-06-11
"""


def write_contract(name, values):
    document = docx.Document()
    # A fixed author and date, so that the files only change with the text.
    document.core_properties.author = "Brightwell Ltd"
    signed = datetime.datetime(2024, 3, 1)
    document.core_properties.created = document.core_properties.modified = signed
    document.add_heading("Service agreement", 1)
    for heading, text in CLAUSES:
        document.add_heading(heading, 2)
        document.add_paragraph(text.format(**values))
    document.save(name)


os.chdir(sys.argv[1])
for name, values in VERSIONS.items():
    write_contract(name, values)
with open("payments.csv", "w", encoding="utf-8") as csv:
    csv.write(PAYMENTS)
