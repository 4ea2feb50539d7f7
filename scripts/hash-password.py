#!/usr/bin/env python3
"""Prints a login/passwordHash value for station.ini (salted PBKDF2-HMAC-SHA256).

Usage: python3 scripts/hash-password.py        (asks for the password)
"""
import base64
import getpass
import hashlib
import os

ITERATIONS = 120000

password = getpass.getpass("Password: ")
salt = os.urandom(16)
key = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, ITERATIONS, 32)
print("pbkdf2-sha256$%d$%s$%s" % (ITERATIONS, base64.b64encode(salt).decode(),
                                  base64.b64encode(key).decode()))
