// Our own harmless test marker, as the family's executables would carry a
// mark of their own.
rule rostival_test_executable
{
    strings:
        $marker = "VALDRIN-TEST-MARKER-ROSTIVAL-EXECUTABLE-4e8b"
    condition:
        $marker
}
