"""What each screen of the program looks like: the palette, the fixed
rectangles of the card screens (760 x 476) and of the two bar screens, the
buttons, and every sentence the status line can show."""

from driver.probe import TextStyle

PALETTE = {
    "canvas": (241, 245, 248),
    "mint": (201, 249, 230),
    "teal": (0, 116, 100),
    "navy": (17, 34, 52),
    "slate": (79, 98, 115),
    "red": (182, 45, 57),
    "red-hover": (145, 30, 45),
    "hover": (29, 88, 103),
    "alert": (255, 110, 110),
    "white": (255, 255, 255),
}

CARD_CLIENT = (760, 476)
BAR_HEIGHT = 54
HOST_BAR_CLIENT = (400, 54)

# Every status sentence, so that a screen showing an unexpected one can say which.
SENTENCES = [
    "Ready to connect",
    "Connecting to relay...",
    "Invitation ready for 3 minutes",
    "Invitation copied",
    "Waiting for host approval",
    "A viewer has your invitation",
    "Remote control active",
    "Screen sharing active",
    "Control  /  Ctrl+Alt+F12",
    "Sharing  /  Ctrl+Alt+F12",
    "Remote control",
    "View only",
    "Random generator unavailable",
    "Enter a valid 26-character invitation",
    "Could not start connection",
    "Out of memory",
    "Relay unavailable - check your network",
    "Invitation expired, invalid or declined",
    "Request expired",
    "Viewer disconnected",
    "Sharing stopped",
    "Session ended",
    "Session closed",
]


class Button:
    def __init__(self, button_id, label, x, y, width, height, base):
        self.id = button_id
        self.label = label
        self.rect = (x, y, x + width, y + height)
        self.base = base
        self.hover = "red-hover" if base == "red" else "hover"

    def inner_point(self):
        """A point inside the rounded fill, clear of the centred label."""
        left, top, _, bottom = self.rect
        return (left + 6, (top + bottom) // 2)

    def label_check(self):
        # The fill's corners are rounded with an ellipse of 14, so compare 7 pixels in.
        style = TextStyle("bold", "centre", PALETTE["white"], PALETTE[self.base])
        return TextCheck(self.rect, style, self.label, inset=7)

    def centre(self):
        left, top, right, bottom = self.rect
        return ((left + right) // 2, (top + bottom) // 2)


class TextCheck:
    """A text drawn in rect; compared with its reference inside the rectangle shrunk by inset."""

    def __init__(self, rect, style, text, inset=0):
        self.rect = rect
        self.style = style
        self.text = text
        self.inset = inset

    def size(self):
        return (self.rect[2] - self.rect[0], self.rect[3] - self.rect[1])


class ScreenLayout:
    def __init__(self, name, client_size, points, texts, buttons, status_area):
        self.name = name
        self.client_size = client_size
        self.points = points  # (x, y, palette name)
        self.texts = texts
        self.buttons = buttons
        self.status_area = status_area  # rect and style of the status sentence

    def button(self, label):
        for b in self.buttons:
            if b.label == label:
                return b
        raise KeyError("no %r button on %s" % (label, self.name))

    def status_check(self, sentence):
        rect, style = self.status_area
        return TextCheck(rect, style, sentence)


CARD_STATUS_AREA = ((57, 413, 547, 453), TextStyle("body", "left", PALETTE["slate"], PALETTE["canvas"]))
CARD_TITLE = (60, 117, 700, 162)
TITLE_STYLE = TextStyle("title", "centre", PALETTE["navy"], PALETTE["white"])
CODE_RECT = (86, 213, 674, 279)
CODE_STYLE = TextStyle("code", "centre", PALETTE["navy"], PALETTE["canvas"])

_HEADER_AND_FOOTER = [
    (10, 10, "canvas"),  # background
    (750, 466, "canvas"),
    (35, 42, "mint"),  # logo tile, left of the mark
    (52, 34, "teal"),  # top stroke of the mark
    (41, 434, "teal"),  # status dot
]


def _card_screen(name, points, texts, buttons):
    texts = texts + [b.label_check() for b in buttons]
    return ScreenLayout(name, CARD_CLIENT, _HEADER_AND_FOOTER + points, texts, buttons, CARD_STATUS_AREA)


def home_layout():
    buttons = [Button(1, "Create invitation", 58, 318, 284, 48, "teal"),
               Button(2, "Connect", 418, 318, 284, 48, "navy")]
    points = [(40, 300, "navy"), (380, 300, "canvas"), (400, 300, "white"), (421, 265, "canvas")]
    texts = [TextCheck((58, 153, 348, 193), TextStyle("title", "left", PALETTE["white"], PALETTE["navy"]),
                       "Share this PC"),
             TextCheck((418, 153, 708, 193), TextStyle("title", "left", PALETTE["navy"], PALETTE["white"]),
                       "Connect to a PC")]
    return _card_screen("Home", points, texts, buttons)


def _white_card_points():
    return [(40, 300, "white"), (720, 120, "white")]


def waiting_layout(name, title):
    """Connecting and AwaitingApproval: the status sentence as the title and one "Cancel"."""
    buttons = [Button(4, "Cancel", 280, 265, 200, 48, "navy")]
    texts = [TextCheck(CARD_TITLE, TITLE_STYLE, title)]
    return _card_screen(name, _white_card_points(), texts, buttons)


def invitation_layout(title, code=None):
    buttons = [Button(3, "Copy invitation", 160, 310, 210, 48, "teal"),
               Button(4, "Cancel", 390, 310, 210, 48, "navy")]
    texts = [TextCheck(CARD_TITLE, TITLE_STYLE, title),
             TextCheck((60, 172, 700, 202), TextStyle("body", "centre", PALETTE["slate"], PALETTE["white"]),
                       "Send this code privately. Only approve the person you expect.")]
    if code is not None:
        # The backdrop's corners are rounded with an ellipse of 14.
        texts.append(TextCheck(CODE_RECT, CODE_STYLE, code, inset=7))
    return _card_screen("InvitationShown", _white_card_points() + [(90, 246, "canvas")], texts, buttons)


def consent_layout():
    buttons = [Button(5, "View only", 68, 245, 193, 52, "teal"),
               Button(6, "Allow control", 278, 245, 203, 52, "navy"),
               Button(4, "Decline", 498, 245, 193, 52, "red")]
    texts = [TextCheck(CARD_TITLE, TITLE_STYLE, "Allow access to this PC?"),
             TextCheck((60, 199, 700, 229), TextStyle("bold", "centre", PALETTE["red"], PALETTE["white"]),
                       "Control also allows mouse and keyboard access.")]
    return _card_screen("ConsentPrompt", _white_card_points(), texts, buttons)


def bar_layout(name, client_size):
    """Sharing (the host's 400 x 54 bar) or Viewing (the bar atop the viewer's window)."""
    width, _ = client_size
    buttons = [Button(4, "Stop", width - 126, 9, 112, 36, "red")]
    dot = "alert" if name == "Sharing" else "mint"
    points = [(5, 5, "navy"), (34, 45, "navy"), (23, 27, dot), (width - 131, 27, "navy")]
    status_style = TextStyle("bold", "left", PALETTE["white"], PALETTE["navy"])
    status_area = ((40, 0, width - 135, BAR_HEIGHT), status_style)
    return ScreenLayout(name, client_size, points, [b.label_check() for b in buttons], buttons, status_area)


def receiving_check(client_size):
    """The viewer's text below the bar until the first picture arrives."""
    width, height = client_size
    style = TextStyle("title", "centre", PALETTE["mint"], PALETTE["navy"])
    return TextCheck((0, BAR_HEIGHT, width, height), style, "Receiving screen...")


def layout_for(name, client_size, status, code=None):
    if name == "Home":
        return home_layout()
    if name in ("Connecting", "AwaitingApproval"):
        return waiting_layout(name, status)
    if name == "InvitationShown":
        return invitation_layout(status, code)
    if name == "ConsentPrompt":
        return consent_layout()
    if name in ("Sharing", "Viewing"):
        return bar_layout(name, client_size)
    raise KeyError("no screen called %r" % name)
