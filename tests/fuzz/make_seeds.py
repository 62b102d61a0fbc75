#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into the folder given, a folder for each target
named after it (the build passes the list of tests/fuzz/fuzz_targets.cmake, so a target this
script writes no seeds for starts from an empty folder): MAT version 4 files written by
scipy, text files, a transposed file with its class matrix, headers of absurd sizes, and
strings for the scanners. Each seed starts with the settings bytes its target reads first.
The targets that build their files from the input's bytes get a few byte runs of different
lengths to start from."""
import io
import os
import random
import struct
import sys

import numpy as np
import scipy.io


def mat4(matrices):
    out = io.BytesIO()
    scipy.io.savemat(out, matrices, format='4')
    return out.getvalue()


def header(type_word, mrows, ncols, name, imagf=0):
    raw = name.encode() + b'\0'
    return struct.pack('<5i', type_word, mrows, ncols, imagf, len(raw)) + raw


def chars(name, rows):
    width = max(len(r) for r in rows)
    data = bytes(ord(r[j]) if j < len(r) else 32 for j in range(width) for r in rows)
    return header(51, len(rows), width, name) + data


def transposed_trajectory():
    data = chars('Aclass', ['Atrajectory', '1.1', ' ', 'binTrans'])
    data += chars('name', ['time', 'x'])
    data += header(0, 2, 3, 'data_1') + struct.pack('<6d', 0, 1, 0.5, 2, 1, 3)
    data += header(10, 2, 2, 'data_2') + struct.pack('<4f', 0, 1, 1, 4)
    return data


files = {
    'scipy': mat4({'a': np.array([[1.5, -2.0, 3.25], [4.0, 5.0, 6.0]]),
                   'b': np.array([[7, -8]], dtype=np.int32),
                   'c': np.array(['ab', 'cd']),
                   'd': np.array([[0.5, 1.0], [2.0, 3.0]], dtype=np.float32)}),
    'complex': mat4({'a': np.array([[1.0]]), 'z': np.array([[1 + 2j, 3 - 4j]]),
                     'b': np.array([[2.0]])}),
    'empty': mat4({'e': np.zeros((0, 0))}),
    'text': b'#1\n# comment\ndouble a(2,3)\n 1 2 3\n 4 5 6\n\nint b(1,2)\n 7 8\n\n'
            b'char c(2,2)\nab\nc\\nd\n\nfloat d(1,1)\n 0.5\n',
    'windows': b'#1\r\nchar c(2,3)\r\nabc\r\nd\r\n\r\ndouble a(1,2)\r\n 1 2\r\n',
    'trajectory': transposed_trajectory(),
    'rows': header(51, 2147483647, 0, 'rows') + header(0, 2147483647, 0, 'a'),
    'wide': b'#1\nchar c(1,2147483647)\nwide\ndouble a(2147352580,1073807362)\n 1\n',
}

# The reader: type, rows, columns, flags, number of matrices.
reader_settings = [
    bytes([0, 8, 8, 0x00, 15]),     # as stored, no demands
    bytes([3, 10, 11, 0x01, 15]),   # doubles into caller storage of 2 x 3
    bytes([6, 8, 8, 0x80, 15]),     # double rows, resumed
    bytes([4, 4, 8, 0x03, 15]),     # text rows (at most 4) into caller storage, trimmed
    bytes([0, 8, 8, 0x14, 15]),     # from a pipe, class "Atrajectory"
    bytes([5, 8, 8, 0xa8, 15]),     # float rows of the name "a", class "C"
]
# The model-level readers: reader, name, rows/columns/ndims.
access_settings = [bytes([r, 0, 0x80 | (3 << 3) | 2]) for r in range(9)] + [bytes([0x80 | 8, 1, 0])]
scanner_strings = [b' -12 rest', b'1.5e3,', b'.5', b'2.', b'1e', b'"say \\"hi\\"" tail', b'a1_b+c',
                   b'  _x', b'0000000000002147483647', b'-2147483649', b'\xe9t\xe9 1 2 3']

built_targets = ('fuzz_writer_roundtrip', 'fuzz_trajectory', 'fuzz_text_files', 'fuzz_line_cache',
                 'fuzz_string_conversions')
folder, targets = sys.argv[1], sys.argv[2:]
for target in targets:
    os.makedirs(os.path.join(folder, target), exist_ok=True)


def seed(target, name, data):
    os.makedirs(os.path.join(folder, target), exist_ok=True)
    with open(os.path.join(folder, target, name), 'wb') as f:
        f.write(data)


for file_name, content in files.items():
    for k, settings in enumerate(reader_settings):
        seed('fuzz_matrix_reader', f'{file_name}-{k}', settings + content)
    for k, settings in enumerate(access_settings):
        seed('fuzz_matrix_access', f'{file_name}-{k}', settings + content)
for k, text in enumerate(scanner_strings):
    seed('fuzz_string_scanners', f'scan-{k}', struct.pack('<h', 1) + bytes([k & 1]) + text)
    seed('fuzz_string_scanners', f'scan-middle-{k}', struct.pack('<h', 3) + bytes([0]) + text)

runs = random.Random(20240601)
for target in built_targets:
    for k, length in enumerate((16, 64, 256, 1024, 4096)):
        seed(target, f'bytes-{k}', bytes(runs.randrange(256) for _ in range(length)))
