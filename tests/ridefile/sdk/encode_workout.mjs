// Encodes a FIT workout file with Garmin's FIT SDK, for the workout reader's tests:
// encode_workout.mjs OUT.fit '{"name": ..., "steps": [{...workout_step fields, camelCase...}]}'
import { writeFileSync } from 'node:fs';
import { Encoder, Profile } from '@garmin/fitsdk';

const [out, json] = process.argv.slice(2);
const workout = JSON.parse(json);
const encoder = new Encoder();
encoder.onMesg(Profile.MesgNum.FILE_ID, {
  manufacturer: 'development',
  product: 1,
  timeCreated: new Date(Date.UTC(2026, 11, 31)),
  type: 'workout',
});
encoder.onMesg(Profile.MesgNum.WORKOUT, {
  wktName: workout.name,
  sport: 'cycling',
  numValidSteps: workout.steps.length,
});
workout.steps.forEach((step, index) => {
  encoder.onMesg(Profile.MesgNum.WORKOUT_STEP, { messageIndex: index, ...step });
});
writeFileSync(out, encoder.close());
