#!/usr/bin/perl
# Float WAV files for comparing renders, in plain Perl (perl-base is on every
# Debian system):
#   float-wav.pl passage OUT.wav           writes 2 s of a stereo 48 kHz test passage:
#                                          bursts well above and below the thresholds
#                                          used, different per channel, with a sweep
#                                          towards the top of the band
#   float-wav.pl compare A.wav B.wav TOL   fails unless both hold the same number of
#                                          channels and frames and every sample of B
#                                          is within TOL of A's
use strict;
use warnings;

sub write_passage {
    my ($path) = @_;
    my ($rate, $frames, $pi) = (48000, 96000, 4 * atan2 (1, 1));
    my $data = '';
    for my $n (0 .. $frames - 1) {
        my $t = $n / $rate;
        my $beat = $t * 4 - int ($t * 4);
        my $loud = int ($t * 2) % 2 ? 0.9 : 0.05;
        my $sweep = sin (2 * $pi * (60 * $t + 5000 * $t * $t));
        my $left = $loud * exp (-$beat * 6) * sin (2 * $pi * 110 * $t) + 0.1 * $sweep;
        my $right = 0.6 * $loud * exp (-$beat * 3) * sin (2 * $pi * 165 * $t) - 0.1 * $sweep;
        $data .= pack ('f<f<', $left, $right);
    }
    open (my $out, '>:raw', $path) or die "float-wav: cannot write $path: $!\n";
    print $out 'RIFF', pack ('V', 36 + length ($data)), 'WAVE',
        'fmt ', pack ('VvvVVvv', 16, 3, 2, $rate, $rate * 8, 8, 32),
        'data', pack ('V', length ($data)), $data;
    close ($out) or die "float-wav: cannot write $path: $!\n";
}

# The channel count and the samples of a 32-bit float WAV (or WAVE_FORMAT_EXTENSIBLE of floats).
sub read_samples {
    my ($path) = @_;
    open (my $in, '<:raw', $path) or die "float-wav: cannot read $path: $!\n";
    local $/;
    my $file = <$in>;
    die "float-wav: $path is no WAV file\n" unless substr ($file, 0, 4) eq 'RIFF' && substr ($file, 8, 4) eq 'WAVE';
    my ($channels, $format, $bits, $data);
    for (my $at = 12; $at + 8 <= length ($file);) {
        my ($id, $size) = unpack ('a4 V', substr ($file, $at, 8));
        my $body = substr ($file, $at + 8, $size);
        if ($id eq 'fmt ') {
            ($format, $channels, $bits) = unpack ('v v x8 x2 v', $body);
            $format = unpack ('v', substr ($body, 24, 2)) if $format == 0xfffe;
        } elsif ($id eq 'data') {
            $data = $body;
        }
        $at += 8 + $size + ($size % 2);
    }
    die "float-wav: $path holds no 32-bit float samples\n"
        unless defined $data && defined $format && $format == 3 && $bits == 32;
    return ($channels, [unpack ('f<*', $data)]);
}

sub compare {
    my ($reference_path, $path, $tolerance) = @_;
    my ($reference_channels, $reference) = read_samples ($reference_path);
    my ($channels, $samples) = read_samples ($path);
    die "float-wav: $path has $channels channels and " . @$samples . " samples, $reference_path "
        . "$reference_channels and " . @$reference . "\n"
        unless $channels == $reference_channels && @$samples == @$reference;
    my ($worst, $at) = (0, 0);
    for my $i (0 .. $#$samples) {
        my $difference = abs ($samples->[$i] - $reference->[$i]);
        # A NaN on either side fails.
        ($worst, $at) = ('nan', $i), last if $difference != $difference;
        ($worst, $at) = ($difference, $i) if $difference > $worst;
    }
    printf "float-wav: %s against %s: largest difference %s at sample %d of %d\n",
        $path, $reference_path, $worst, $at, scalar @$samples;
    exit (($worst ne 'nan' && $worst <= $tolerance) ? 0 : 1);
}

my $command = shift // '';
if ($command eq 'passage' && @ARGV == 1) {
    write_passage (@ARGV);
} elsif ($command eq 'compare' && @ARGV == 3) {
    compare (@ARGV);
} else {
    die "usage: $0 passage OUT.wav | compare A.wav B.wav TOLERANCE\n";
}
