# Opens or creates one Office file as `wb` or `doc`, runs the model's script on it, saves it and
# reports what was raised. The script shares these globals, so the wrapper's own names begin with _.
import json as _json
import traceback as _tb
import warnings as _warnings
import zipfile as _zipfile
from collections.abc import MutableMapping as _MutableMapping

_velmar_path = '{{path}}'
_velmar_is_workbook = '{{format}}' == 'xlsx'
_velmar_is_new = '{{operation}}' == 'create'
_velmar_is_xlsm = _velmar_path.lower().endswith('.xlsm')


class _NameMapping(_MutableMapping):
    """The list of defined names of openpyxl 3.0, which also answers as the mapping of 3.1."""

    def __init__(self, names):
        self.names = names

    def __getattr__(self, attribute):
        return getattr(self.names, attribute)

    def __iter__(self):
        return iter([each.name for each in self.names.definedName if each.localSheetId is None])

    def __len__(self):
        return sum(1 for _ in self)

    def __getitem__(self, name):
        return self.names[name]

    def __setitem__(self, name, defined_name):
        self.names.delete(name, defined_name.localSheetId)
        self.names.append(defined_name)

    def __delitem__(self, name):
        if not self.names.delete(name):
            raise KeyError(name)

    def add(self, defined_name):
        self[defined_name.name] = defined_name


def _has_macros():
    with _zipfile.ZipFile(_velmar_path) as package:
        return 'xl/vbaProject.bin' in package.namelist()


def _open_workbook():
    if _velmar_is_new:
        workbook = openpyxl.Workbook()
    else:
        # Keeping macros where there are none would leave a reference to a missing part.
        workbook = openpyxl.load_workbook(_velmar_path, keep_vba=_velmar_is_xlsm and _has_macros())
    if isinstance(workbook.defined_names, dict):
        workbook.defined_names.append = workbook.defined_names.add
    else:
        workbook.defined_names = _NameMapping(workbook.defined_names)
    return workbook


def _save_workbook(workbook):
    if isinstance(workbook.defined_names, _NameMapping):
        workbook.defined_names = workbook.defined_names.names
    if _velmar_is_xlsm:
        openpyxl.Workbook.mime_type = openpyxl.xml.constants.XLSM
    workbook.save(_velmar_path)


if _velmar_is_workbook:
    from copy import copy

    import openpyxl
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side, numbers
    from openpyxl.utils import get_column_letter
    from openpyxl.worksheet.datavalidation import DataValidation

    wb = _open_workbook()
else:
    from docx import Document
    from docx.enum.style import WD_STYLE_TYPE
    from docx.enum.text import WD_ALIGN_PARAGRAPH
    from docx.shared import Cm, Inches, Pt, RGBColor

    doc = Document() if _velmar_is_new else Document(_velmar_path)


# --- Auto-injected safe helpers ---
def _find_merge_anchor(ws, row, col):
    for merged in ws.merged_cells.ranges:
        if merged.min_row <= row <= merged.max_row and merged.min_col <= col <= merged.max_col:
            return merged.min_row, merged.min_col
    return None


def safe_write(ws, row, col, value):
    ws.cell(*(_find_merge_anchor(ws, row, col) or (row, col))).value = value


def safe_read(ws, row, col):
    return ws.cell(*(_find_merge_anchor(ws, row, col) or (row, col))).value


def get_or_create_sheet(wb, name):
    return wb[name] if name in wb.sheetnames else wb.create_sheet(name)


def find_named_range(wb, name):
    try:
        return next(iter(wb.defined_names[name].destinations))
    except Exception:
        return None


def safe_merge(ws, range_str):
    min_col, min_row, max_col, max_row = openpyxl.utils.range_boundaries(range_str)
    for merged in tuple(ws.merged_cells.ranges):
        rows_meet = merged.min_row <= max_row and min_row <= merged.max_row
        columns_meet = merged.min_col <= max_col and min_col <= merged.max_col
        if rows_meet and columns_meet:
            try:
                ws.unmerge_cells(merged.coord)
            except Exception:
                pass
    ws.merge_cells(range_str)


def set_formula(ws, row, col, formula):
    is_formula = isinstance(formula, str) and formula.startswith('=')
    if is_formula and formula.count('(') != formula.count(')'):
        _warnings.warn(f'Unbalanced parentheses in formula at ({row},{col}): {formula[:60]}')
    ws.cell(row, col).value = formula


def apply_style(ws, row, col, **style):
    try:
        cell = ws.cell(row, col)
        for key, kind in (('font', Font), ('fill', PatternFill), ('alignment', Alignment)):
            if isinstance(style.get(key), dict):
                setattr(cell, key, kind(**style[key]))
        if 'number_format' in style:
            cell.number_format = style['number_format']
    except Exception as e:
        _warnings.warn(f'apply_style failed at ({row},{col}): {e}')
# --- End of the safe helpers ---


_velmar_errors = []
try:
    with open('_subagent_code.py', encoding='utf-8') as _file:
        _src = _file.read()
    exec(compile(_src, '_subagent_code.py', 'exec'), globals())
except Exception as _e:
    _velmar_errors.append(
        {'error': f'{_e}', 'type': _e.__class__.__name__, 'trace': _tb.format_exc()})

try:
    if _velmar_is_workbook:
        _save_workbook(wb)
    else:
        doc.save(_velmar_path)
except Exception as _save_e:
    _velmar_errors.append({'error': f'{_save_e}', 'type': 'SaveError', 'trace': _tb.format_exc()})

if _velmar_errors:
    # The script may have left a line open, and the report must begin one.
    print('\n__VELMAR_ERRORS__:' + _json.dumps(_velmar_errors))
